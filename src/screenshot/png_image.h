#pragma once

#include <core/shell.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quillow::screenshot {

// How hard the encoder squeezes: 0 (stored) to 9; -1 is the codec's default.
inline constexpr int kDefaultPngLevel = -1;

// A PNG file of the 8-bit RGBA image; failures are the codec's texts.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, int level = kDefaultPngLevel);

// Any PNG read as 8-bit RGBA; failures are the reader's texts.
Result<RgbaImage> decode_png_image(std::span<const std::uint8_t> bytes);

}  // namespace quillow::screenshot
