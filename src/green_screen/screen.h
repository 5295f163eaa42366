#pragma once

#include <clip_files/source_cache.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillow::green_screen {

// Blue or green, as the source descriptor names it.
using ScreenColor = clip_files::ScreenColor;

// An RGB colour of the screen, signed components.
struct KeyColor {
  std::int32_t r = 0;
  std::int32_t g = 0;
  std::int32_t b = 0;
  friend bool operator==(const KeyColor&, const KeyColor&) = default;
};

inline constexpr std::size_t kMaxPaletteColors = 16;
inline constexpr double kMinPaletteDistance = 10.0;

// Frames here are packed pixels, rows from the top; `channels` is 3 (RGB24)
// or 4 (RGBA, the alpha is ignored). Only a sparse border band is looked at.
std::optional<ScreenColor> detect_screen_color(std::span<const std::uint8_t> frame, std::uint32_t width,
                                               std::uint32_t height, std::optional<ScreenColor> hint,
                                               unsigned channels = 3);

// Up to four screen shades of the border, most frequent first.
std::vector<KeyColor> estimate_key_color(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                                         ScreenColor color, unsigned channels = 3);

// Merges candidates in order, keeping each one at least 10 away from every
// colour kept so far, at most 16.
std::vector<KeyColor> merge_key_palette(std::span<const KeyColor> candidates);

// Squared integer distance summed, then the root.
double color_distance(const KeyColor& a, int r, int g, int b);

struct BorderCounts {
  std::uint32_t blue = 0;
  std::uint32_t green = 0;
};
BorderCounts count_screen_pixels(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                                 unsigned channels);

}  // namespace quillow::green_screen
