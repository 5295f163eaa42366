// The data URL decoder on arbitrary text: whatever decodes encodes back to
// a URL that decodes to the same bytes.
#include <screenshot/payload.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::screenshot;
  auto bytes = decode_png_data_url(std::string_view(reinterpret_cast<const char*>(data), size), "en");
  if (!bytes) return 0;
  auto again = decode_png_data_url(png_data_url(*bytes), "en");
  if (!again || *again != *bytes) std::abort();
  return 0;
}
