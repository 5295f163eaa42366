// Service answers are read with the strict reader before any member is used.
#include <core/json_fields.h>
#include <net/answer_json.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillow::net::HttpResponse answer;
  answer.status = 200;
  answer.body.assign(reinterpret_cast<const char*>(data), size);
  auto parsed = quillow::net::read_answer_json(answer);
  if (parsed && parsed->is_object()) {
    (void)quillow::required_string(*parsed, "message");
    (void)quillow::optional_string(*parsed, "detail");
    (void)quillow::required_u32(*parsed, "status");
    (void)parsed->dump();
  }
  return 0;
}
