#pragma once

#include <core/shell.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quillow::screenshot {

struct PngSettings {
  int level = 1;          // zlib level 0 to 9; -1: the codec's default
  bool up_filter = true;  // every row "up"-filtered instead of trying all five filters
};
// A screen: the "up" filter at level 1 encodes about four times faster than
// the codec's defaults for a tenth more bytes (bench/screenshot_png_bench.cpp).
inline constexpr PngSettings kScreenPng{};
inline constexpr PngSettings kCodecDefaultPng{-1, false};

// A PNG file of the 8-bit RGBA image; failures are the codec's texts.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, PngSettings settings = kScreenPng);

// Any PNG read as 8-bit RGBA; failures are the reader's texts.
Result<RgbaImage> decode_png_image(std::span<const std::uint8_t> bytes);

}  // namespace quillow::screenshot
