/*
 * Reads a required string member of a JSON object; a null member fails as a wrong type, not as a
 * missing field.
 */
#include <auth/json_strict.h>

namespace quillow::auth {

std::expected<std::string, std::string> required_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string");
  return it->get<std::string>();
}

}  // namespace quillow::auth
