/*
 * Parses JSON under limits on size, depth and repeated member names. The shorter overloads forward
 * to the one with a hook, which tests size and depth first and then watches the parser's events
 * for duplicates.
 */
#include <core/json_strict.h>

#include <core/router.h>

#include <set>
#include <vector>

namespace quillow {

namespace {
// Thrown out of the parser callback, whose bool result can only drop a value, not report an error.
// It has no base class, so the Json::exception handler does not catch it.
struct DuplicateMember {
  std::string name;
};
}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text, const JsonLimits& limits) {
  return parse_json_strict(text, limits, JsonParseHook());
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, const JsonLimits& limits,
                                                   const JsonParseHook& hook) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected("JSON text larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  if (json_nesting_exceeds(text, limits.max_depth)) {
    return std::unexpected("JSON nested deeper than " + std::to_string(limits.max_depth) + " levels");
  }
  // A stack with one set of names per object being read, so {"a":{"a":1}} passes and {"a":1,"a":2}
  // is refused.
  std::vector<std::set<std::string>> seen;
  auto check = [&seen, &limits, &hook](int depth, Json::parse_event_t event, Json& parsed) {
    // No names are tracked in this mode. The hook is tested first because calling an empty
    // std::function throws.
    if (limits.later_duplicate_wins) return hook ? hook(depth, event, parsed) : true;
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
    return hook ? hook(depth, event, parsed) : true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateMember& d) {
    return std::unexpected("duplicate field `" + d.name + "`");
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  // The other limits keep their defaults, so duplicates are refused here.
  return parse_json_strict(text, JsonLimits{.max_depth = max_depth});
}

}  // namespace quillow
