// The source cache descriptor reader on arbitrary text.
#include <clip_files/source_cache.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::clip_files;
  auto descriptor = parse_source_descriptor(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!descriptor) return 0;
  // A descriptor that parses must keep its media kind, fps and frame layout when written out and
  // read again; a mismatch aborts, which the fuzzer reports as a crash.
  auto again = parse_source_descriptor(source_descriptor_text(*descriptor));
  if (!again || again->media_kind != descriptor->media_kind || again->fps != descriptor->fps ||
      again->frame_layout != descriptor->frame_layout) {
    std::abort();
  }
  return 0;
}
