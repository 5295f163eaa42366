/*
 * Samples a sparse band along the four edges of a frame and classifies its pixels as blue or green
 * screen by channel ratios. Detection, counting and shade estimation share that one border walk,
 * so they look at the same pixels. Estimation takes the screen colour as input, so that has to be
 * decided first; the shades it gives can then be merged into a palette of well-separated colours.
 * Nothing is kept between calls.
 */
#include <green_screen/screen.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace quillow::green_screen {
namespace {

// Blue must be at least 65 and 8% above both other channels: with red and green at 60, blue 65
// passes because 1.08 * 60 is 64.8. No pixel can pass both this and the green test.
bool is_blue_screen(int r, int g, int b) { return b >= 65 && b >= 1.08 * r && b >= 1.08 * g; }
bool is_green_screen(int r, int g, int b) { return g >= 65 && g >= 1.08 * r && g >= 1.08 * b; }

bool passes(ScreenColor color, int r, int g, int b) {
  return color == ScreenColor::green ? is_green_screen(r, g, b) : is_blue_screen(r, g, b);
}

// Visits the sampled pixels of the border band: every step-th row and column,
// inner rows only in their left and right bands.
template <class F>
void for_each_border_pixel(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                           unsigned channels, F&& visit) {
  if (width == 0 || height == 0) return;
  // A buffer too short for the stated size visits nothing, so callers see an empty border rather
  // than an error.
  if (frame.size() < std::size_t(width) * height * channels) return;
  const std::uint32_t band_x = std::max<std::uint32_t>(2, std::uint32_t(std::floor(0.06 * width)));
  const std::uint32_t band_y = std::max<std::uint32_t>(2, std::uint32_t(std::floor(0.06 * height)));
  // For 1920 x 1080 the bands are 115 columns and 64 rows and the step is 4. The step stays well
  // below the band width, so each band gets sampled.
  const std::uint32_t step = std::max<std::uint32_t>(1, std::min(width, height) / 240);
  for (std::uint64_t y = 0; y < height; y += step) {
    // Adding the band instead of subtracting it from the height keeps the unsigned arithmetic from
    // wrapping on frames smaller than the band.
    const bool edge_row = y < band_y || y + band_y >= height;
    for (std::uint64_t x = 0; x < width; x += step) {
      if (!edge_row && x >= band_x && x + band_x < width) continue;
      const std::uint8_t* p = frame.data() + (y * width + x) * channels;
      visit(int(p[0]), int(p[1]), int(p[2]));
    }
  }
}

}  // namespace

BorderCounts count_screen_pixels(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                                 unsigned channels) {
  BorderCounts counts;
  for_each_border_pixel(frame, width, height, channels, [&](int r, int g, int b) {
    if (is_blue_screen(r, g, b)) ++counts.blue;
    if (is_green_screen(r, g, b)) ++counts.green;
  });
  return counts;
}

std::optional<ScreenColor> detect_screen_color(std::span<const std::uint8_t> frame, std::uint32_t width,
                                               std::uint32_t height, std::optional<ScreenColor> hint,
                                               unsigned channels) {
  // With a hint, one matching border pixel is enough. A hint with no match is dropped, and the
  // counts below may then give the other colour.
  if (hint) {
    bool found = false;
    for_each_border_pixel(frame, width, height, channels,
                          [&](int r, int g, int b) { found = found || passes(*hint, r, g, b); });
    if (found) return hint;
  }
  if (width == 0 || height == 0) return std::nullopt;
  const BorderCounts counts = count_screen_pixels(frame, width, height, channels);
  // The larger count wins if it reaches 50, and a tie goes to blue: 60 blue and 80 green gives
  // green, 60 and 60 gives blue.
  if (counts.blue >= 50 && counts.blue >= counts.green) return ScreenColor::blue;
  if (counts.green >= 50) return ScreenColor::green;
  return std::nullopt;
}

std::vector<KeyColor> estimate_key_color(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                                         ScreenColor color, unsigned channels) {
  struct Bucket {
    std::uint64_t count = 0, r = 0, g = 0, b = 0;
  };
  // Ordered by quantised colour, so equal counts keep that order below.
  std::map<std::tuple<int, int, int>, Bucket> buckets;
  for_each_border_pixel(frame, width, height, channels, [&](int r, int g, int b) {
    if (!passes(color, r, g, b)) return;
    // Adding 6 before dividing groups each channel around multiples of 12: 6 to 17 share one
    // index, 18 to 29 the next.
    Bucket& bucket = buckets[{(r + 6) / 12, (g + 6) / 12, (b + 6) / 12}];
    ++bucket.count;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
  });
  std::vector<Bucket> ordered;
  ordered.reserve(buckets.size());
  for (const auto& [key, bucket] : buckets) ordered.push_back(bucket);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Bucket& a, const Bucket& b) { return a.count > b.count; });
  std::vector<KeyColor> colors;
  for (std::size_t i = 0; i < ordered.size() && i < 4; ++i) {
    const Bucket& bucket = ordered[i];
    // Each shade is the truncated mean of the real pixel values, not the bucket's centre. A bucket
    // exists only once a pixel has entered it, so the count is never zero.
    colors.push_back({std::int32_t(bucket.r / bucket.count), std::int32_t(bucket.g / bucket.count),
                      std::int32_t(bucket.b / bucket.count)});
  }
  return colors;
}

double color_distance(const KeyColor& a, int r, int g, int b) {
  const std::int64_t dr = std::int64_t(r) - a.r;
  const std::int64_t dg = std::int64_t(g) - a.g;
  const std::int64_t db = std::int64_t(b) - a.b;
  return std::sqrt(double(dr * dr + dg * dg + db * db));
}

std::vector<KeyColor> merge_key_palette(std::span<const KeyColor> candidates) {
  std::vector<KeyColor> palette;
  for (const KeyColor& candidate : candidates) {
    if (palette.size() >= kMaxPaletteColors) break;
    // An empty palette accepts the first candidate. After that order matters: following blue 200,
    // a shade differing only by blue 209 is dropped and 210 is kept, at exactly 10.
    const bool far = std::all_of(palette.begin(), palette.end(), [&](const KeyColor& kept) {
      return color_distance(kept, candidate.r, candidate.g, candidate.b) >= kMinPaletteDistance;
    });
    if (far) palette.push_back(candidate);
  }
  return palette;
}

}  // namespace quillow::green_screen
