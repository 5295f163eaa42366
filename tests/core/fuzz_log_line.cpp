// Page trace lines go into the native log through this: whatever comes in,
// the result is one line with no control or line-breaking character left.
#include <core/text.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = quillow::escape_log_controls(quillow::trim(text));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    // U+0085 and the C1 block (C2 80..9F), U+2028/2029 (E2 80 A8/A9), U+202A..202E (E2 80 AA..AE).
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F) std::abort();
    if (c == 0xE2 && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(out[i + 2]);
      if (third >= 0xA8 && third <= 0xAE) std::abort();
    }
  }
  return 0;
}
