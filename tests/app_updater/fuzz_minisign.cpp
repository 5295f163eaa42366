// Update signatures arrive in the manifest; keys come from the build.
#include <app_updater/minisign.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sig = quillow::app_updater::parse_minisign_signature(text);
  auto key = quillow::app_updater::parse_minisign_public_key(text);
  if (sig && key) {
    (void)quillow::app_updater::verify_minisign(*key, *sig, {data, size});
  }
  return 0;
}
