#pragma once

#include <core/json.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillow {

// Deeper than this no document of ours goes; the parser's value tree and
// every copy of it recurse once per level.
inline constexpr std::size_t kJsonMaxDepth = 64;
// Larger texts are refused before parsing.
inline constexpr std::size_t kJsonMaxBytes = 16u << 20;

struct JsonLimits {
  std::size_t max_depth = kJsonMaxDepth;
  std::size_t max_bytes = kJsonMaxBytes;
  // Formats that say "a member given twice keeps its later value"; the
  // others refuse the document.
  bool later_duplicate_wins = false;
};

// The one strict JSON reader: a text past `max_bytes` or nested deeper than
// `max_depth` is refused before the parser runs, so hostile input can
// exhaust neither the stack nor memory; an object that names a member twice
// is an error ("duplicate field `name`") unless the limits say otherwise;
// anything but white space after the value is an error.
std::expected<Json, std::string> parse_json_strict(std::string_view text, const JsonLimits& limits = {});
std::expected<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth);

// Sees each parse event after the strict checks, as nlohmann's parser
// callback does; a value it answers false for at its end is left out of
// the tree, so a long list can be read one element at a time.
using JsonParseHook = std::function<bool(int depth, Json::parse_event_t event, Json& parsed)>;
std::expected<Json, std::string> parse_json_strict(std::string_view text, const JsonLimits& limits,
                                                   const JsonParseHook& hook);

}  // namespace quillow
