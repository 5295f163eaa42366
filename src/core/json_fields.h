#pragma once

#include <core/json.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillow {

// Typed members of a JSON object, or the reason they cannot be read:
// "missing field `key`", "invalid type for `key`, expected a string",
// "invalid value for `key`, expected u32".

// "missing field `key`", for readers that report it in their own words.
std::string missing_field(std::string_view key);

// The member, or nullptr when it is absent or null.
const Json* optional_member(const Json& object, const char* key);

// The member of any type (null too), or "missing field `key`".
std::expected<const Json*, std::string> required_member(const Json& object, const char* key);

// "invalid type for `key`, expected a boolean" for any other type.
std::expected<bool, std::string> required_bool(const Json& object, const char* key);

std::expected<std::string, std::string> required_string(const Json& object, const char* key);

// Absent or null is none.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key);

// A JSON integer from 0 to 2^32 - 1.
std::expected<std::uint32_t, std::string> required_u32(const Json& object, const char* key);

}  // namespace quillow
