// Service answers are read with the strict reader before any member is used.
#include <core/json_strict.h>
#include <net/answer_json.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = quillow::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed && parsed->is_object()) {
    (void)quillow::net::required_string(*parsed, "message");
    (void)parsed->dump();
  }
  return 0;
}
