#pragma once

#include <green_screen/screen.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillow::green_screen {

// One byte per pixel (0 or 1), index y * width + x.
using Mask = std::vector<std::uint8_t>;

// A pixel is 1 when any source pixel within `radius` in both directions is 1
// (a square window, clipped at the edges). Rows first, then columns.
Mask dilate_mask(const Mask& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius);

// Green-screen clean-up with a known palette: the background is grown by
// colour from the border, the subject made opaque, and green spill pulled
// back towards nearby neutral pixels. Needs width, height > 0, a buffer of at
// least width * height * 4 bytes and a non-empty palette.
void palette_matte(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                   std::span<const KeyColor> palette);

// Clean-up by alpha: what is transparent and connected to the border is
// cleared, the rest made opaque, and a small screen-colour excess clamped
// (green when `green`, else blue). Does nothing on a short buffer or an
// empty frame.
void refine_matte(std::uint8_t* rgba, std::size_t length, std::uint32_t width, std::uint32_t height, bool green);

}  // namespace quillow::green_screen
