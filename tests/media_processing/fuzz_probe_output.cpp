// Fuzz target: the reader of ffprobe's answer; what it accepts is a size,
// duration and rate the video road can use.
#include <green_screen/pipeline.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::green_screen;
  auto probe = parse_probe_output(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!probe) return 0;
  const bool sized = probe->width >= 1 && probe->height >= 1 && probe->width <= kMaxVideoSide &&
                     probe->height <= kMaxVideoSide && probe->width * probe->height <= kMaxVideoPixels;
  const bool timed =
      std::isfinite(probe->duration) && probe->duration > 0 && std::isfinite(probe->fps) && probe->fps > 0;
  if (!sized || !timed) std::abort();
  return 0;
}
