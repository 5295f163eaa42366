#pragma once

#include <core/json.h>
#include <core/json_strict.h>

#include <expected>
#include <string>
#include <string_view>

namespace quillow::auth {

using quillow::parse_json_strict;

// A string member, or the reason it cannot be read.
std::expected<std::string, std::string> required_string(const Json& object, const char* key);

}  // namespace quillow::auth
