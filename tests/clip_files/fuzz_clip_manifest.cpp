// The manifest reader on arbitrary text, and the written form read back.
#include <clip_files/manifest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::clip_files;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(text);
  if (!manifest) return 0;
  (void)manifest_header_valid(*manifest, manifest->clip_key);
  auto again = parse_manifest(manifest_text(*manifest));
  // Text that is not UTF-8 is replaced when written, so only compare the rest.
  if (!again || again->frames.size() != manifest->frames.size() || again->fps != manifest->fps) std::abort();
  return 0;
}
