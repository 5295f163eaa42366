#pragma once

#include <platform/window_input.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillow::shell {

// A pixel at least this opaque is kept by a window's cut; fainter ones would be
// drawn unblended without a compositor, as a dark fringe.
inline constexpr std::uint8_t kShownAlpha = 128;

// Which pixels of a transparent window's frame show: per row, the runs of pixels
// at least kShownAlpha opaque. Physical pixels of the window.
class FrameMask {
 public:
  FrameMask() = default;
  // Every pixel of a width×height frame, or none.
  static FrameMask whole(int width, int height);
  static FrameMask none(int width, int height);

  // Reads rows [top, bottom) of a frame of 32-bit pixels whose alpha byte is at
  // `alpha_offset` of each; a frame of another size than the last is read whole.
  void scan(const std::uint8_t* pixels, std::size_t stride, int width, int height, int alpha_offset, int top,
            int bottom);

  // The rows as rectangles; a run of rows alike is one rectangle. The second form
  // writes them over `into`, whose storage is kept.
  std::vector<platform::WindowArea> areas() const;
  void areas(std::vector<platform::WindowArea>& into) const;
  // The pixels this shows and `before` does not, as rectangles written over `into`; a
  // run of rows alike is one rectangle.
  void newly_shown(const FrameMask& before, std::vector<platform::WindowArea>& into) const;
  // The pixels shown by both (of the size of this one).
  FrameMask intersect(const FrameMask& other) const;

  int width() const { return width_; }
  int height() const { return height_; }
  bool operator==(const FrameMask&) const = default;

 private:
  using Runs = std::vector<std::pair<std::int32_t, std::int32_t>>;  // [begin, end) of each run
  int width_ = 0, height_ = 0;
  std::vector<Runs> rows_;
};

}  // namespace quillow::shell
