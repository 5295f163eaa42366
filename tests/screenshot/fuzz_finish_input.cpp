// The editor's finish request on arbitrary JSON text: it is read or refused
// with a message, never anything else.
#include <screenshot/finish.h>

#include <core/json_strict.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = quillow::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size), 64);
  if (!parsed) return 0;
  try {
    auto input = parsed->get<quillow::screenshot::FinishScreenshotInput>();
    if (input.action.size() > size) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
