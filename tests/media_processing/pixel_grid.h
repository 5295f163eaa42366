/*
 * Builds small RGBA frames for image tests and reads them back. Pixels lie row by row from the top
 * left, four bytes each, and pixel and set_pixel derive their offset from the frame's width, so
 * width and pixel data must agree. Coordinates are not range-checked; callers must stay inside the
 * frame.
 */
#pragma once

#include <media_processing/frame.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace quillow::media_processing::testing {

using Rgba = std::array<std::uint8_t, 4>;

// A frame drawn as text: one character per pixel, each mapped to a colour.
inline Frame frame_from_grid(const std::vector<std::string>& rows, const std::map<char, Rgba>& colours) {
  Frame frame;
  frame.height = std::uint32_t(rows.size());
  // The first row alone sets the width, so the other rows must match its length; no rows gives 0 x
  // 0.
  frame.width = rows.empty() ? 0 : std::uint32_t(rows[0].size());
  for (const std::string& row : rows)
    for (char c : row) {
      // A character missing from the map throws std::out_of_range.
      const Rgba& p = colours.at(c);
      frame.pixels.insert(frame.pixels.end(), p.begin(), p.end());
    }
  return frame;
}

inline Frame solid_frame(std::uint32_t w, std::uint32_t h, Rgba colour) {
  Frame frame{{}, w, h};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    frame.pixels.insert(frame.pixels.end(), colour.begin(), colour.end());
  return frame;
}

inline Rgba pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
  // Widened before multiplying so the offset cannot wrap at 32 bits; in a frame 10 wide, (3, 2)
  // starts at byte (2 * 10 + 3) * 4 = 92.
  const std::uint8_t* p = f.pixels.data() + (std::size_t(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

inline void set_pixel(Frame& f, std::uint32_t x, std::uint32_t y, Rgba c) {
  std::uint8_t* p = f.pixels.data() + (std::size_t(y) * f.width + x) * 4;
  for (int i = 0; i < 4; ++i) p[i] = c[i];
}

inline void fill_rect(Frame& f, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgba c) {
  for (std::uint32_t y = y0; y < y0 + h; ++y)
    for (std::uint32_t x = x0; x < x0 + w; ++x) set_pixel(f, x, y, c);
}

// The alpha of every pixel as text: '0' for 0, 'F' for 255, '?' otherwise.
inline std::vector<std::string> alpha_grid(const Frame& f) {
  std::vector<std::string> rows;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < f.width; ++x) {
      const std::uint8_t a = pixel(f, x, y)[3];
      row += a == 0 ? '0' : a == 255 ? 'F' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace quillow::media_processing::testing
