#pragma once

#include <core/json.h>

#include <expected>
#include <string>
#include <string_view>

namespace quillow::auth {

// Parses a JSON document; an object that names a member twice is an error
// ("duplicate field `name`"), as is anything but white space after it.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// A string member, or the reason it cannot be read.
std::expected<std::string, std::string> required_string(const Json& object, const char* key);

}  // namespace quillow::auth
