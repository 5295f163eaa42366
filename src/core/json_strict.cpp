#include <core/json_strict.h>

#include <core/router.h>

#include <set>
#include <vector>

namespace quillow {

namespace {
struct DuplicateMember {
  std::string name;
};
}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  if (max_depth > 0 && json_nesting_exceeds(text, max_depth)) return std::unexpected(std::string("nesting too deep"));
  std::vector<std::set<std::string>> seen;
  auto check = [&seen](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateMember{parsed.get<std::string>()};
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateMember& d) {
    return std::unexpected("duplicate field `" + d.name + "`");
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quillow
