/*
 * Cleans up RGBA frames in place by separating background from subject and then treating each side
 * on its own. Both matte functions flood inwards from the border, so a screen-like or transparent
 * patch enclosed by the subject is not taken for background. Dilating the background and its
 * inverse then marks a band along the edge, where pixels are changed little or not at all, while
 * deep background is zeroed and solid subject made opaque. palette_matte decides by colour and
 * adds a spill pass that depends on the marks of its restoring pass; refine_matte decides by
 * alpha.
 */
#include <green_screen/matte.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillow::green_screen {
namespace {

// Grows the background from the border seeds through pixels for which
// `joins` holds; `seed_joins` decides the seeds. Each pixel is marked before
// it is queued, so it is visited at most once.
template <class Seed, class Joins>
Mask flood_from_border(std::uint32_t width, std::uint32_t height, Seed&& seed_joins, Joins&& joins) {
  // Both sides must be above 0, since `height - 1` and `width - 1` would wrap; the callers return
  // early on an empty frame. Pixel indexes are queued as 32-bit values, so the pixel count must
  // fit in them.
  const std::size_t count = std::size_t(width) * height;
  Mask background(count, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(1024);
  auto seed = [&](std::size_t i) {
    if (!background[i] && seed_joins(i)) {
      background[i] = 1;
      queue.push_back(std::uint32_t(i));
    }
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    seed(x);
    seed(std::size_t(height - 1) * width + x);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    seed(std::size_t(y) * width);
    seed(std::size_t(y) * width + width - 1);
  }
  // Walked by index because visiting a pixel appends to the queue, which may reallocate it and
  // would invalidate iterators.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t i = queue[head];
    const std::uint32_t x = i % width;
    const std::uint32_t y = i / width;
    auto visit = [&](std::size_t n) {
      if (!background[n] && joins(n)) {
        background[n] = 1;
        queue.push_back(std::uint32_t(n));
      }
    };
    // The x checks keep a step from running over into the neighbouring row. Diagonal neighbours do
    // not join, so a one-pixel diagonal line stops the flood.
    if (x > 0) visit(i - 1);
    if (x + 1 < width) visit(i + 1);
    if (y > 0) visit(i - width);
    if (y + 1 < height) visit(i + width);
  }
  return background;
}

Mask inverted(const Mask& mask) {
  Mask out(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] ? 0 : 1;
  return out;
}

int max_rb(const std::uint8_t* p) { return std::max(p[0], p[2]); }
int max_rgb(const std::uint8_t* p) { return std::max({p[0], p[1], p[2]}); }

}  // namespace

Mask dilate_mask(const Mask& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius) {
  const std::size_t count = std::size_t(width) * height;
  Mask rows(count, 0);
  Mask out(count, 0);
  // A mask that is too short gives an all-zero result of full size.
  if (count == 0 || mask.size() < count) return out;
  // Sliding window sums: a pixel is set when its clipped window holds a 1.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = mask.data() + std::size_t(y) * width;
    std::uint8_t* dst = rows.data() + std::size_t(y) * width;
    std::uint32_t sum = 0;
    // The window of the first pixel, x = 0, covers columns 0 to `radius`, clipped to the row.
    const std::uint32_t first = std::min<std::uint64_t>(radius, width - 1) + 1;
    for (std::uint32_t x = 0; x < first; ++x) sum += src[x];
    for (std::uint32_t x = 0; x < width; ++x) {
      dst[x] = sum ? 1 : 0;
      // Slides the window on to x + 1. With radius 2 at x = 5, column 8 enters and column 3
      // leaves, which gives 4 to 8 for x = 6.
      if (std::uint64_t(x) + radius + 1 < width) sum += src[x + radius + 1];
      if (x >= radius) sum -= src[x - radius];
    }
  }
  // One running sum per column lets the vertical pass go through memory row by row. Its cost, like
  // that of the first pass, does not grow with the radius.
  std::vector<std::uint32_t> sums(width, 0);
  const std::uint32_t first = std::min<std::uint64_t>(radius, height - 1) + 1;
  for (std::uint32_t y = 0; y < first; ++y)
    for (std::uint32_t x = 0; x < width; ++x) sums[x] += rows[std::size_t(y) * width + x];
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = out.data() + std::size_t(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) dst[x] = sums[x] ? 1 : 0;
    if (std::uint64_t(y) + radius + 1 < height) {
      const std::uint8_t* add = rows.data() + (std::size_t(y) + radius + 1) * width;
      for (std::uint32_t x = 0; x < width; ++x) sums[x] += add[x];
    }
    if (y >= radius) {
      const std::uint8_t* sub = rows.data() + (std::size_t(y) - radius) * width;
      for (std::uint32_t x = 0; x < width; ++x) sums[x] -= sub[x];
    }
  }
  return out;
}

void palette_matte(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                   std::span<const KeyColor> palette) {
  const std::size_t count = std::size_t(width) * height;
  if (count == 0 || rgba.size() < count * 4 || palette.empty()) return;
  std::uint8_t* px = rgba.data();

  std::vector<double> distance(count);
  Mask screen(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = px + i * 4;
    double d = std::numeric_limits<double>::infinity();
    // The nearest palette colour counts.
    for (const KeyColor& c : palette) d = std::min(d, color_distance(c, p[0], p[1], p[2]));
    distance[i] = d;
    const int excess = int(p[1]) - max_rb(p);
    // All three tests must hold. With (40, 180, 60) the excess is 120, so the palette distance
    // decides; (90, 110, 90) has an excess of 20 and is not screen, however near the palette is.
    screen[i] = (p[1] >= 70 && excess >= 28 && d < 100.0) ? 1 : 0;
  }

  // A transparent border pixel may start the flood whatever its colour, but the flood spreads
  // through screen-coloured pixels alone.
  const Mask background = flood_from_border(
      width, height, [&](std::size_t i) { return px[i * 4 + 3] < 128 || screen[i]; },
      [&](std::size_t i) { return screen[i] != 0; });
  const Mask near_background = dilate_mask(background, width, height, 2);
  const Mask near_foreground = dilate_mask(inverted(background), width, height, 2);

  Mask restored(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = px + i * 4;
    if (background[i]) {
      // Background within 2 pixels of the subject keeps its values, which preserves the soft edge.
      if (!near_foreground[i]) p[0] = p[1] = p[2] = p[3] = 0;
      continue;
    }
    // Leaves screen-coloured pockets inside the subject alone, as well as pixels that are both
    // faint and dark.
    if (screen[i] || !(p[3] >= 128 || max_rgb(p) >= 70)) continue;
    if (!near_background[i]) {
      p[3] = 255;
      // Close to the background a pixel is raised only when it is far from the key colours, and
      // then to at least 200 instead of full opacity.
      restored[i] = 1;
    } else if (distance[i] >= 112.0) {
      p[3] = std::max<std::uint8_t>(p[3], 200);
      restored[i] = 1;
    }
  }

  // The spill step reads green from this copy only, so earlier changes in
  // the scan never feed later ones.
  std::vector<std::uint8_t> green(count);
  for (std::size_t i = 0; i < count; ++i) green[i] = px[i * 4 + 1];
  Mask neutral(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!restored[i]) continue;
    const std::uint8_t* p = px + i * 4;
    const int rb = max_rb(p);
    const int excess = int(green[i]) - rb;
    // Reference pixels for the spill step: restored, bright enough and hardly green. (100, 105,
    // 90) has an excess of 5 and qualifies.
    neutral[i] = (excess < 12 && std::max<int>(rb, green[i]) >= 70) ? 1 : 0;
  }

  // suppress_green_spill
  std::vector<double> ratios;
  ratios.reserve(24);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      if (!restored[i]) continue;
      std::uint8_t* p = px + i * 4;
      const int v = max_rb(p);
      const int g = green[i];
      const int excess = g - v;
      if (excess < 8) continue;
      ratios.clear();
      const std::uint32_t y0 = y >= 6 ? y - 6 : 0, y1 = std::min(height - 1, y + 6);
      const std::uint32_t x0 = x >= 6 ? x - 6 : 0, x1 = std::min(width - 1, x + 6);
      // Takes the first 24 references in scan order from the top left of the 13 x 13 window, not
      // the nearest ones. The inner break leaves one row; this condition ends the scan.
      for (std::uint32_t ry = y0; ry <= y1 && ratios.size() < 24; ++ry) {
        for (std::uint32_t rx = x0; rx <= x1; ++rx) {
          const std::size_t j = std::size_t(ry) * width + rx;
          if (!neutral[j]) continue;
          const int ref = max_rb(px + j * 4);
          if (ref <= 0) continue;
          ratios.push_back(double(green[j]) / double(ref));
          if (ratios.size() >= 24) break;
        }
      }
      double target;
      // Too few references for a median, so at most 36 is aimed off: g = 200 and v = 150 give a
      // target of 164.
      if (ratios.size() < 4) {
        target = double(g - std::min(excess, 36));
      } else {
        std::sort(ratios.begin(), ratios.end());
        const double m = ratios[ratios.size() / 2];
        // The bounds are in order because g is at least v + 8 here.
        target = std::clamp(double(v) * m, 0.85 * double(v), double(g));
      }
      // Moves 85 percent of the way to the target: from 200 towards 160 gives 166.
      const double next = std::round(double(g) - 0.85 * (double(g) - target));
      p[1] = std::uint8_t(std::clamp(next, 0.0, 255.0));
    }
  }
}

void refine_matte(std::uint8_t* rgba, std::size_t length, std::uint32_t width, std::uint32_t height, bool green) {
  const std::size_t count = std::size_t(width) * height;
  if (count == 0 || length < count * 4) return;
  const auto clear = [&](std::size_t i) { return rgba[i * 4 + 3] < 128; };
  // The same alpha test seeds and spreads the flood, so colour plays no part in finding the
  // background.
  const Mask background = flood_from_border(width, height, clear, clear);
  const Mask near_background = dilate_mask(background, width, height, 3);
  const Mask near_foreground = dilate_mask(inverted(background), width, height, 3);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = rgba + i * 4;
    if (background[i]) {
      if (!near_foreground[i]) p[0] = p[1] = p[2] = p[3] = 0;
      continue;
    }
    // The edge band keeps its alpha, and so do nearly transparent pixels and those both dark and
    // faint.
    if (near_background[i] || p[3] < 24 || !(max_rgb(p) >= 70 || p[3] >= 128)) continue;
    p[3] = 255;
    if (green) {
      const int others = max_rb(p);
      const int excess = int(p[1]) - others;
      // A small excess is taken as spill and flattened: (100, 140, 90) becomes (100, 100, 90).
      // From 60 upwards the colour stays as it is.
      if (excess >= 1 && excess <= 59) p[1] = std::uint8_t(others);
    } else {
      const int others = std::max(p[0], p[1]);
      const int excess = int(p[2]) - others;
      if (excess >= 1 && excess <= 59) p[2] = std::uint8_t(others);
    }
  }
}

}  // namespace quillow::green_screen
