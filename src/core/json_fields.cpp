/*
 * Looks up members of a JSON object and checks their types, returning either the value or an error
 * text that names the key. The required readers start from required_member and pass its error on;
 * optional_string starts from optional_member, which treats null as absent. A required reader
 * therefore reports null as a wrong type or value, not as missing.
 */
#include <core/json_fields.h>

#include <core/result.h>

#include <limits>

namespace quillow {

namespace {

std::unexpected<std::string> missing(const char* key) { return std::unexpected(missing_field(key)); }

std::unexpected<std::string> wrong_type(const char* key, const char* expected) {
  return std::unexpected(std::string("invalid type for `") + key + "`, expected " + expected);
}

std::unexpected<std::string> not_a_string(const char* key) { return wrong_type(key, "a string"); }

}  // namespace

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

const Json* optional_member(const Json& object, const char* key) {
  // On a value that is not an object, find returns end, so it reads as having no members.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> required_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return missing(key);
  // The pointer leads into `object` and is valid only while that member stays in place.
  return &*it;
}

std::expected<bool, std::string> required_bool(const Json& object, const char* key) {
  QUILLOW_TRY(value, required_member(object, key));
  if (!value->is_boolean()) return wrong_type(key, "a boolean");
  return value->get<bool>();
}

std::expected<std::string, std::string> required_string(const Json& object, const char* key) {
  QUILLOW_TRY(value, required_member(object, key));
  if (!value->is_string()) return not_a_string(key);
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key) {
  const Json* value = optional_member(object, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return not_a_string(key);
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::uint32_t, std::string> required_u32(const Json& object, const char* key) {
  QUILLOW_TRY(it, required_member(object, key));
  // The parser stores non-negative integers as unsigned, while code that assigns an int stores a
  // signed one, so both forms are accepted. The unsigned test comes first because
  // is_number_integer is true for both.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  } else if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  }
  // Reached by 4294967296, by -1, and by anything that is not an integer, such as 1.0 or a string.
  return std::unexpected(std::string("invalid value for `") + key + "`, expected u32");
}

}  // namespace quillow
