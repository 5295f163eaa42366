/*
 * Computes each pixel's alpha as the product of two ramps, so a pixel stays opaque only when both
 * the channel balance and the distance to the sampled shades speak against the screen. The alpha
 * that came in is overwritten. Colour detection must come first, since it picks the channel that
 * the palette, the ramps and the matte refinement all work on.
 */
#include <media_processing/chroma_key.h>

#include <green_screen/matte.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillow::media_processing {

using green_screen::KeyColor;
using green_screen::ScreenColor;

std::expected<ScreenColor, std::string> key_strip_cell(Frame& cell, std::optional<ScreenColor> hint) {
  const std::uint32_t w = cell.width, h = cell.height;
  const std::size_t count = std::size_t(w) * h;
  // A cell without a decided colour falls back to blue, unlike a video frame.
  const ScreenColor color = green_screen::detect_screen_color(cell.pixels, w, h, hint, 4).value_or(ScreenColor::blue);
  const std::vector<KeyColor> palette = green_screen::estimate_key_color(cell.pixels, w, h, color, 4);
  if (palette.empty() || count == 0) return std::unexpected(std::string("Could not sample chroma screen colors"));

  const bool green = color == ScreenColor::green;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = cell.pixels.data() + i * 4;
    const int s = green ? p[1] : p[2];
    const int o = green ? std::max(p[0], p[2]) : std::max(p[0], p[1]);
    // A lead of 52 or more gives 0 and one of 18 or less gives 1: s = 200 and o = 165 give 17 / 34
    // = 0.5.
    const double t = std::clamp(double(o - s + 52) / 34.0, 0.0, 1.0);
    double q = std::numeric_limits<double>::infinity();
    for (const KeyColor& c : palette)
      q = std::min(q, std::clamp((green_screen::color_distance(c, p[0], p[1], p[2]) - 34.0) / 48.0, 0.0, 1.0));
    p[3] = std::uint8_t(std::clamp(std::round(t * q * 255.0), 0.0, 255.0));
  }
  green_screen::refine_matte(cell.pixels.data(), cell.pixels.size(), w, h, green);
  return color;
}

}  // namespace quillow::media_processing
