/*
 * Takes a page's command calls from JSON text to a reply. The text is checked for depth and
 * duplicate keys and then parsed; the resulting call goes to the router, which looks its name up
 * in a sorted table and runs the body found there. A body reads its arguments through typed
 * readers that share one lookup, so a missing, null or mistyped value yields an error naming both
 * key and command. Bodies run on the calling thread or as a runtime task, and both ways pass
 * through the same helper, which turns exceptions into error replies.
 */
#include <core/router.h>

#include <platform/memory.h>

#include <optional>
#include <set>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillow {

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// One pass with a counter and no recursion, so the check itself uses constant stack however deep
// the text is. It doesn't validate: a closer of either kind lowers the depth, and malformed text
// is left for the parser to judge.
bool json_nesting_exceeds(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" doesn't end the string and brackets after
      // it still count as text.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and the third "[" returns true at once, leaving the rest
      // unread.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closer from wrapping the unsigned counter round to
      // a huge value.
      --depth;
    }
  }
  return false;
}

namespace {

// Finds the first key that occurs twice in one object: the parsed value
// keeps only one of them, so this is the last chance to see it.
class RepeatedMembers final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> repeated;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each open object has its own set of keys, so {"a":{"a":1}} is accepted while {"a":1,"a":2} is
  // not. Arrays need no set, as keys occur only directly inside objects.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) {
      repeated = name;
      return false;  // stops the pass
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Ends the pass quietly on bad syntax; repeated stays empty and the later full parse decides
  // what to answer.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::size_t call_argument_limit(std::string_view command) {
  for (auto image : kImageCarryingCommands) {
    if (command == image) return kMaxImageCallArgumentChars;
  }
  return kMaxCallArgumentChars;
}

// The limit itself is still allowed: nullopt means the call may go on, and only a count above it
// produces the error.
std::optional<Json> refuse_oversized_arguments(std::string_view command, std::size_t chars) {
  const std::size_t limit = call_argument_limit(command);
  if (chars <= limit) return std::nullopt;
  return Json(
      fmt::format("invalid args for command `{}`: the arguments are {} characters long, more than the {} allowed",
                  command, chars, limit));
}

// The order matters: depth is checked before either parser sees the text, and duplicates are
// looked for before the parse that would drop them. Text that isn't JSON is no error here; it
// comes back as a null value with raw_payload set, and the argument readers then refuse each key
// asked for.
std::expected<CallArguments, Json> read_call_arguments(std::string_view command, std::string_view json_text) {
  if (json_nesting_exceeds(json_text, kMaxArgumentDepth)) {
    return std::unexpected(Json(fmt::format(
        "invalid args for command `{}`: the arguments are nested deeper than {} levels", command, kMaxArgumentDepth)));
  }
  RepeatedMembers members;
  (void)Json::sax_parse(json_text, &members);
  if (members.repeated) {
    return std::unexpected(
        Json(fmt::format("invalid args for command `{}`: duplicate field `{}`", command, *members.repeated)));
  }
  try {
    return CallArguments{Json::parse(json_text)};
  } catch (const Json::parse_error& e) {
    // The parser gives lone surrogates no exception type of their own, so they are told apart by
    // the wording of its message. If that wording changed, such a call would be treated as a raw
    // payload instead of getting this error.
    if (std::string_view(e.what()).find("surrogate") != std::string_view::npos) {
      return std::unexpected(Json(fmt::format(
          "invalid args for command `{}`: a text holds a lone surrogate, which is not a valid string", command)));
    }
    return CallArguments{nullptr, true};
  } catch (const Json::exception&) {
    // A number out of range, and the like: not JSON this program can read.
    return CallArguments{nullptr, true};
  }
}

Json Args::invalid(std::string_view key, std::string_view reason) const {
  return Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Has three outcomes: an error, a null pointer (only when optional is true) or a pointer to a
// non-null value. The pointer refers into payload_, so it is valid only as long as the call's
// arguments are. A payload that isn't an object is treated as one lacking the key.
std::expected<const Json*, Json> Args::lookup(std::string_view key, bool optional) const {
  if (raw_) {
    return std::unexpected(invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  const Json* found = nullptr;
  if (payload_.is_object()) {
    auto it = payload_.find(key);
    if (it != payload_.end()) found = &*it;
  }
  if (!found) {
    if (optional) return nullptr;
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  if (found->is_null()) {
    if (optional) return nullptr;
    return std::unexpected(invalid(key, "invalid type: null, expected a value"));
  }
  return found;
}

namespace {

// The order of the number tests matters: is_number_integer is also true for unsigned values, so
// the unsigned test must come first for large values to print correctly.
std::string type_name(const Json& v) {
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.get<double>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

std::string mismatch(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", type_name(v), expected);
}

// An integer in [min, max]; floats with a fraction and other types fail.
template <class T>
std::expected<T, std::string> read_integer(const Json& v, std::string_view expected) {
  // The parser stores non-negative integers as unsigned and negative ones as signed. For a u32,
  // 4294967295 passes here and 4294967296 is refused; -1 reaches the signed branch below and is
  // refused there. 3.0 is stored as a float, so it fails as a type mismatch even without a
  // fraction.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
      // Reached only when i is not negative, so the cast to unsigned keeps its value.
      if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(mismatch(v, expected));
}

}  // namespace

// Generates a required and an optional reader for one type. Check and Convert are expressions over
// the local v, so that name must stay the same in both bodies. The optional reader gives an empty
// optional for an absent or null key, but still an error for a wrong type.
#define QUILLOW_ARG_READER(Name, Type, Check, Convert, Expected)                               \
  std::expected<Type, Json> Args::Name(std::string_view key) const {                           \
    auto found = lookup(key, false);                                                           \
    if (!found) return std::unexpected(found.error());                                         \
    const Json& v = **found;                                                                   \
    if (!(Check)) return std::unexpected(invalid(key, mismatch(v, Expected)));                 \
    return Convert;                                                                            \
  }                                                                                            \
  std::expected<std::optional<Type>, Json> Args::optional_##Name(std::string_view key) const { \
    auto found = lookup(key, true);                                                            \
    if (!found) return std::unexpected(found.error());                                         \
    if (!*found) return std::optional<Type>{};                                                 \
    const Json& v = **found;                                                                   \
    if (!(Check)) return std::unexpected(invalid(key, mismatch(v, Expected)));                 \
    return std::optional<Type>(Convert);                                                       \
  }

QUILLOW_ARG_READER(string, std::string, v.is_string(), v.get<std::string>(), "a string")
QUILLOW_ARG_READER(number, double, v.is_number(), v.get<double>(), "f64")
#undef QUILLOW_ARG_READER

std::expected<bool, Json> Args::boolean(std::string_view key) const {
  auto found = lookup(key, false);
  if (!found) return std::unexpected(found.error());
  const Json& v = **found;
  if (!v.is_boolean()) return std::unexpected(invalid(key, mismatch(v, "a boolean")));
  return v.get<bool>();
}

std::expected<std::optional<bool>, Json> Args::optional_bool(std::string_view key) const {
  auto found = lookup(key, true);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<bool>{};
  const Json& v = **found;
  if (!v.is_boolean()) return std::unexpected(invalid(key, mismatch(v, "a boolean")));
  return std::optional<bool>(v.get<bool>());
}

// Shared by the required and optional integer readers; the caller's lookup decides which it is. An
// empty optional comes back only if that lookup allowed absence.
template <class T>
static std::expected<std::optional<T>, Json> integer_arg(const Args& args, std::expected<const Json*, Json> found,
                                                         std::string_view key, std::string_view expected) {
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<T>{};
  auto value = read_integer<T>(**found, expected);
  if (!value) return std::unexpected(args.invalid(key, value.error()));
  return std::optional<T>(*value);
}

std::expected<std::uint32_t, Json> Args::u32(std::string_view key) const {
  auto v = integer_arg<std::uint32_t>(*this, lookup(key, false), key, "u32");
  if (!v) return std::unexpected(v.error());
  // The first * opens the expected, the second the optional. The optional is always filled here,
  // because a required lookup never yields a null pointer.
  return **v;
}
std::expected<std::optional<std::uint32_t>, Json> Args::optional_u32(std::string_view key) const {
  return integer_arg<std::uint32_t>(*this, lookup(key, true), key, "u32");
}
std::expected<std::uint64_t, Json> Args::u64(std::string_view key) const {
  auto v = integer_arg<std::uint64_t>(*this, lookup(key, false), key, "u64");
  if (!v) return std::unexpected(v.error());
  return **v;
}
std::expected<std::optional<std::uint64_t>, Json> Args::optional_u64(std::string_view key) const {
  return integer_arg<std::uint64_t>(*this, lookup(key, true), key, "u64");
}
std::expected<std::int64_t, Json> Args::i64(std::string_view key) const {
  auto v = integer_arg<std::int64_t>(*this, lookup(key, false), key, "i64");
  if (!v) return std::unexpected(v.error());
  return **v;
}

std::expected<Json, Json> Args::object(std::string_view key) const {
  auto found = lookup(key, false);
  if (!found) return std::unexpected(found.error());
  return **found;
}

std::expected<std::string, Json> Invocation::calling_window() const {
  if (!window || window->empty()) return std::unexpected(Json("current webview is not a WebviewWindow"));
  return *window;
}

// Inserts at the sorted position that find relies on. Adding a name again replaces the earlier
// kind and body.
void Router::add(std::string name, RunKind kind, CommandBody body) {
  Entry entry{std::move(name), kind, std::move(body)};
  auto pos = std::lower_bound(entries_.begin(), entries_.end(), entry, [](const Entry& a, const Entry& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  if (pos != entries_.end() && pos->name == entry.name) *pos = std::move(entry);
  else entries_.insert(pos, std::move(entry));
}

// Jumps to the first name of the wanted length, then compares names until the length changes.
const Router::Entry* Router::find(std::string_view name) const {
  auto first = std::lower_bound(entries_.begin(), entries_.end(), name.size(),
                                [](const Entry& e, std::size_t size) { return e.name.size() < size; });
  for (auto it = first; it != entries_.end() && it->name.size() == name.size(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

bool Router::has(std::string_view name) const { return find(name) != nullptr; }

std::optional<RunKind> Router::kind_of(std::string_view name) const {
  const Entry* e = find(name);
  if (!e) return std::nullopt;
  return e->kind;
}

namespace {

// A list of many records, or a long text.
bool large_result(const CommandResult& result) {
  if (!result) return false;
  // 1u << 20 is 1,048,576 bytes; for arrays and objects the threshold below counts direct
  // elements, not nested ones.
  if (result->is_string()) return result->get_ref<const std::string&>().size() >= (1u << 20);
  return result->is_structured() && result->size() >= 1000;
}

// True when the result was large.
bool run_body(App& app, const CommandBody& body, const CommandCall& call,
              const std::function<void(CommandResult)>& reply) {
  // args and inv only refer to the call, so the call must outlive the body.
  Args args(call.name, call.args, call.raw_payload);
  Invocation inv{app, call.name, args, call.window};
  CommandResult result = [&]() -> CommandResult {
    try {
      return body(inv);
    } catch (const std::exception& e) {
      return command_error(e.what());
    }
  }();
  // Measured before the reply, since the result is moved away there.
  const bool large = large_result(result);
  reply(std::move(result));
  return large;
}

}  // namespace

// The call is moved from only when a task entry was found; after a false return it is still whole,
// which dispatch needs to answer it.
bool Router::route(App& app, CommandCall& call) const {
  const Entry* entry = find(call.name);
  if (!entry) return false;
  if (entry->kind != RunKind::task) {
    run_body(app, entry->body, call, call.reply);
    return true;
  }
  // The task owns the whole call; nothing waits for it.
  auto handle = clone_app_handle(app);
  // The task holds its own app handle and a copy of the body, so it depends on neither the
  // caller's reference nor the router's table.
  app.runtime().spawn([handle, body = entry->body, call = std::move(call)]() mutable {
    // A large answer, freed once replied, leaves many free pages; they go
    // back to the system.
    if (run_body(*handle, body, call, call.reply)) platform::return_free_memory();
  });
  return true;
}

void Router::dispatch(App& app, CommandCall call) const {
  if (!route(app, call)) call.reply(command_error(command_not_found(call.name)));
}

}  // namespace quillow
