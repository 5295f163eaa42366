/*
 * Removes leftover grid lines from the borders of a cell by setting alpha to zero. It looks for
 * nearly solid columns and rows in a narrow band on each side, works out how deep to clear from
 * the innermost hit, and clears only after all four sides are measured. Colour bytes stay as they
 * are.
 */
#include <media_processing/strip_cleanup.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillow::media_processing {
namespace {

// Rounds up and gives at least one line: a side of 256 gives 11, a side of 10 gives 1. The side
// must not be zero, or the clamp bounds would cross.
std::uint32_t band(std::uint32_t side) {
  const auto b = std::uint32_t(std::ceil(0.04f * float(side)));
  return std::clamp<std::uint32_t>(b, 1, side);
}

// How many lines of `lines` (edge first) to clear: up to the innermost
// solid line and two more, never beyond the band.
template <class Solid>
std::size_t lines_to_clear(const std::vector<std::uint32_t>& lines, Solid&& solid) {
  // Walks from the inside out, so the first hit is the innermost. Index k stands for k + 1 lines,
  // hence k + 3 with the two extra: a hit at 4 clears 7 lines, one at 10 in a band of 11 clears
  // all 11.
  for (std::size_t k = lines.size(); k-- > 0;)
    if (solid(lines[k])) return std::min(k + 3, lines.size());
  return 0;
}

}  // namespace

void clean_strip_frame(Frame& frame) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0 || frame.pixels.size() < std::size_t(w) * h * 4) return;
  auto alpha = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t& {
    return frame.pixels[(std::size_t(y) * w + x) * 4 + 3];
  };
  auto column_solid = [&](std::uint32_t x) {
    std::uint32_t opaque = 0;
    for (std::uint32_t y = 0; y < h; ++y) opaque += alpha(x, y) >= 128;
    return float(opaque) / float(h) >= 0.95f;
  };
  auto row_solid = [&](std::uint32_t y) {
    std::uint32_t opaque = 0;
    for (std::uint32_t x = 0; x < w; ++x) opaque += alpha(x, y) >= 128;
    return float(opaque) / float(w) >= 0.95f;
  };
  const std::uint32_t bx = band(w), by = band(h);
  std::vector<std::uint32_t> left, right, top, bottom;
  for (std::uint32_t i = 0; i < bx; ++i) {
    left.push_back(i);
    right.push_back(w - 1 - i);
  }
  for (std::uint32_t i = 0; i < by; ++i) {
    top.push_back(i);
    bottom.push_back(h - 1 - i);
  }
  // All four searches see the frame as it was; clearing comes after.
  const std::size_t n_left = lines_to_clear(left, column_solid);
  const std::size_t n_right = lines_to_clear(right, column_solid);
  const std::size_t n_top = lines_to_clear(top, row_solid);
  const std::size_t n_bottom = lines_to_clear(bottom, row_solid);
  auto clear_column = [&](std::uint32_t x) {
    for (std::uint32_t y = 0; y < h; ++y) alpha(x, y) = 0;
  };
  auto clear_row = [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x) alpha(x, y) = 0;
  };
  // Clearing columns before the row searches could hide a grid row: at width 100, four columns
  // gone on each side leave a full row at 92 %, under the 95 % needed.
  for (std::size_t i = 0; i < n_left; ++i) clear_column(left[i]);
  for (std::size_t i = 0; i < n_right; ++i) clear_column(right[i]);
  for (std::size_t i = 0; i < n_top; ++i) clear_row(top[i]);
  for (std::size_t i = 0; i < n_bottom; ++i) clear_row(bottom[i]);
}

}  // namespace quillow::media_processing
