#pragma once

#include <core/json.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quillow {

// Parses a JSON document; an object that names a member twice is an error
// ("duplicate field `name`"), as is anything but white space after it.
// With `max_depth` above 0, nesting deeper than that is refused before the
// parser runs ("nesting too deep"), so hostile input cannot exhaust the stack.
std::expected<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth = 0);

}  // namespace quillow
