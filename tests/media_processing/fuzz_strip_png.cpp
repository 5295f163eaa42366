// Fuzz target: the strip loader and the cell keying behind it.
#include <media_processing/strip_processor.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillow::media_processing;
  auto strip = load_strip_png(std::span(data, size));
  if (!strip) return 0;
  // Small images only go on to the grid and keying, which are pure.
  if (std::uint64_t(strip->width) * strip->height > 256 * 256) return 0;
  const StripLayout layout{2, 2, 4, 8};
  if (!check_strip_layout(layout, strip->width, strip->height)) return 0;
  Frame cell{{}, strip->width / 2, strip->height / 2};
  cell.pixels.resize(std::size_t(cell.width) * cell.height * 4);
  for (std::uint32_t y = 0; y < cell.height; ++y)
    for (std::uint32_t x = 0; x < cell.width * 4; ++x)
      cell.pixels[std::size_t(y) * cell.width * 4 + x] = strip->pixels[std::size_t(y) * strip->width * 4 + x];
  (void)key_and_clean_cell(cell, 4, true, std::nullopt);
  return 0;
}
