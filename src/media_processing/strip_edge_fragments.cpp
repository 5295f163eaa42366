/*
 * Cleans the sides where a cell of a 3 x 3 strip touches its neighbours. One function blanks a
 * fixed band along those sides; the other groups the visible pixels into connected fragments and
 * erases thin, long ones by the seam. Both take the sides from inner_sides and change only alpha.
 * Outer sides of the strip are left alone.
 */
#include <media_processing/strip_edge_fragments.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillow::media_processing {

// Index 5 is row 1, column 2: it has neighbours to the left, above and below, but none to the
// right.
InnerSides inner_sides(std::size_t index) {
  const std::size_t row = index / 3, column = index % 3;
  return {column >= 1, column <= 1, row >= 1, row <= 1};
}

void clear_strip_seams(Frame& frame, std::size_t index) {
  const std::uint32_t w = frame.width, h = frame.height;
  if (frame.pixels.size() < std::size_t(w) * h * 4) return;
  const InnerSides sides = inner_sides(index);
  // At width 100 the right band starts at 97. Below 3 the start is 0, which avoids unsigned wrap
  // and puts the whole width in the band.
  const std::uint32_t right = w >= 3 ? w - 3 : 0, bottom = h >= 3 ? h - 3 : 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if ((sides.left && x < 3) || (sides.right && x >= right) || (sides.top && y < 3) || (sides.bottom && y >= bottom))
        frame.pixels[(std::size_t(y) * w + x) * 4 + 3] = 0;
}

namespace {

std::uint32_t ceil_share(double share, std::uint32_t side) { return std::uint32_t(std::ceil(share * side)); }

}  // namespace

void remove_strip_edge_fragments(Frame& frame, std::size_t index) {
  const std::uint32_t w = frame.width, h = frame.height;
  const std::size_t count = std::size_t(w) * h;
  if (w == 0 || h == 0 || frame.pixels.size() < count * 4) return;
  const InnerSides sides = inner_sides(index);
  // For a 256 x 256 cell the seam band is 11 pixels, the greatest thickness 3 and the least length
  // 77.
  const std::uint32_t bx = ceil_share(0.04, w), by = ceil_share(0.04, h);
  const std::uint32_t tw = std::max<std::uint32_t>(1, std::uint32_t(std::lround(0.01 * w)));
  const std::uint32_t th = std::max<std::uint32_t>(1, std::uint32_t(std::lround(0.01 * h)));
  const std::uint32_t sx = ceil_share(0.3, w), sy = ceil_share(0.3, h);
  const std::uint32_t right_start = w > bx ? w - bx : 0, bottom_start = h > by ? h - by : 0;
  // Any alpha above zero counts, so faint pixels also join fragments together.
  auto opaque = [&](std::size_t i) { return frame.pixels[i * 4 + 3] != 0; };

  struct Fragment {
    std::vector<std::uint32_t> pixels;
  };
  std::vector<Fragment> seam_fragments;
  std::vector<std::uint8_t> seen(count, 0);
  std::vector<std::uint32_t> queue;
  std::size_t largest = 0;
  for (std::size_t start = 0; start < count; ++start) {
    if (seen[start] || !opaque(start)) continue;
    queue.clear();
    // Pixels are marked when queued, not when visited, so none enters twice. The queue is never
    // popped and ends up as the fragment's full pixel list.
    seen[start] = 1;
    queue.push_back(std::uint32_t(start));
    std::uint32_t min_x = w, max_x = 0, min_y = h, max_y = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t i = queue[head];
      const std::uint32_t x = i % w, y = i / w;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          // Signed coordinates let a step left of column 0 become -1 and fail the range test
          // instead of wrapping.
          const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const std::size_t n = std::size_t(ny) * w + std::size_t(nx);
          if (seen[n] || !opaque(n)) continue;
          seen[n] = 1;
          queue.push_back(std::uint32_t(n));
        }
      }
    }
    largest = std::max(largest, queue.size());
    const std::uint32_t box_w = max_x - min_x + 1, box_h = max_y - min_y + 1;
    // The 12 to 1 ratio matters for small cells: at 20 x 20 the least length is only 6, but a line
    // one pixel thick must still be 12 long.
    const bool horizontal = box_h <= th && box_w >= sx && std::uint64_t(box_w) >= 12ull * box_h &&
                            ((sides.top && max_y < by) || (sides.bottom && min_y >= bottom_start));
    const bool vertical = box_w <= tw && box_h >= sy && std::uint64_t(box_h) >= 12ull * box_w &&
                          ((sides.left && max_x < bx) || (sides.right && min_x >= right_start));
    // Only seam fragments keep their pixel lists.
    if (horizontal || vertical) seam_fragments.push_back({queue});
  }
  // With no fragment covering about 1 % of the cell, 656 pixels at 256 x 256, there is no figure
  // to compare with and nothing is removed.
  if (largest < (count + 99) / 100) return;
  for (const Fragment& f : seam_fragments)
    if (f.pixels.size() * 20 < largest)
      for (std::uint32_t i : f.pixels) frame.pixels[std::size_t(i) * 4 + 3] = 0;
}

}  // namespace quillow::media_processing
