#pragma once

#include <core/app.h>
#include <core/json.h>
#include <core/result.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// A command's answer: a JSON value, or an error value (a readable sentence
// as a JSON string, or a ServiceError object).
using CommandResult = std::expected<Json, Json>;

inline std::unexpected<Json> command_error(std::string message) {
  return std::unexpected<Json>(Json(std::move(message)));
}

enum class RunKind { inline_body, direct, task };

// A call as the shell hands it over.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  bool raw_payload = false;                  // the shell carried bytes instead of JSON
  std::optional<std::string> window;         // the calling window's label, when it has one
  std::function<void(CommandResult)> reply;  // called exactly once, from any thread
};

// Reads a command's arguments by key with the router's error texts.
class Args {
 public:
  Args(std::string_view command, const Json& payload, bool raw_payload)
      : command_(command), payload_(payload), raw_(raw_payload) {}

  std::expected<std::string, Json> string(std::string_view key) const;
  std::expected<std::optional<std::string>, Json> optional_string(std::string_view key) const;
  std::expected<double, Json> number(std::string_view key) const;
  std::expected<std::optional<double>, Json> optional_number(std::string_view key) const;
  std::expected<bool, Json> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, Json> optional_bool(std::string_view key) const;
  std::expected<std::uint32_t, Json> u32(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, Json> optional_u32(std::string_view key) const;
  std::expected<std::uint64_t, Json> u64(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, Json> optional_u64(std::string_view key) const;
  std::expected<std::int64_t, Json> i64(std::string_view key) const;
  std::expected<Json, Json> object(std::string_view key) const;  // any JSON value, required

  // A value of a named type, read with nlohmann's from_json.
  template <class T>
  std::expected<T, Json> value(std::string_view key) const {
    auto found = lookup(key, false);  // read in place: no copy of the value
    if (!found) return std::unexpected(found.error());
    try {
      return (*found)->template get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(invalid(key, e.what()));
    }
  }

  Json invalid(std::string_view key, std::string_view reason) const;

 private:
  // The present, non-null value under key; nullptr when absent or null.
  std::expected<const Json*, Json> lookup(std::string_view key, bool optional) const;

  std::string_view command_;
  const Json& payload_;
  bool raw_;
};

// What a command body gets.
struct Invocation {
  App& app;
  std::string_view command;
  const Args& args;
  const std::optional<std::string>& window;

  // The calling window's label, or the router's error.
  std::expected<std::string, Json> calling_window() const;
};

using CommandBody = std::function<CommandResult(Invocation&)>;

// Matches a command name exactly and runs its body by kind: inline and direct
// bodies on the calling thread before `route` returns, task bodies on the
// runtime (route returns at once). Each subsystem adds its own commands.
class Router {
 public:
  void add(std::string name, RunKind kind, CommandBody body);

  // True when the name is known and the call was handed over; false leaves
  // the call unanswered (the shell answers "Command {name} not found").
  bool route(App& app, CommandCall& call) const;

  // Route, and answer an unknown name with the not-found error.
  void dispatch(App& app, CommandCall call) const;

  bool has(std::string_view name) const;
  std::optional<RunKind> kind_of(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    RunKind kind;
    CommandBody body;
  };
  const Entry* find(std::string_view name) const;

  // Sorted by length, then name: a lookup compares only names of the same length.
  std::vector<Entry> entries_;
};

std::string command_not_found(std::string_view name);

// Arguments nested deeper than this are refused before anything parses or
// copies them (both recurse).
inline constexpr std::size_t kMaxArgumentDepth = 256;

// A call's arguments as JSON text, measured in UTF-16 code units as the page
// and the shell hold it, are refused above these before anything copies or
// parses them. A screenshot is the one large payload: the PNG data URL of a
// 7680 x 4320 screen whose pixels do not compress at all is about 177 million
// characters. Every other call carries at most an avatar (5 MiB as Base64).
inline constexpr std::size_t kMaxCallArgumentChars = std::size_t{16} << 20;
inline constexpr std::size_t kMaxImageCallArgumentChars = std::size_t{256} << 20;
inline constexpr std::string_view kImageCarryingCommands[] = {"finish_screenshot"};

std::size_t call_argument_limit(std::string_view command);
// The call's answer when arguments of `chars` code units are too large for it.
std::optional<Json> refuse_oversized_arguments(std::string_view command, std::size_t chars);

struct CallArguments {
  Json args;
  bool raw_payload = false;  // not JSON: carried as bytes
};

// Reads the JSON text of a call's arguments as the shell received it; an
// error value (the call's answer) for arguments too deep or holding a lone
// surrogate.
std::expected<CallArguments, Json> read_call_arguments(std::string_view command, std::string_view json_text);

// True when brackets outside strings nest deeper than `limit`.
bool json_nesting_exceeds(std::string_view json_text, std::size_t limit);

}  // namespace quillow
