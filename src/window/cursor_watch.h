#pragma once

#include <chrono>
#include <optional>

namespace quillow::window {

// The cursor in logical pixels, relative to the pet window's top-left corner.
struct CursorPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CursorPoint&) const = default;
};

// Watches the cursor for the pet window, which lets the mouse through where the
// pet has no visible pixel: its page must know where the cursor is over it, but
// not where it is elsewhere. Fed one reading at a time, it says what to tell the
// page (a move over the window, or one last reading as the cursor leaves it) and
// when to read again: soon near the window, seldom far from it.
class CursorWatch final {
 public:
  static constexpr std::chrono::milliseconds kFastest{100};
  static constexpr std::chrono::milliseconds kSlowest{500};
  // A cursor this fast (logical px per ms) still finds the window's answer ready when it arrives.
  static constexpr double kCursorSpeed = 4.0;

  struct Step {
    std::optional<CursorPoint> send;
    std::chrono::milliseconds next;
  };

  // `width` and `height`: the window's logical size.
  Step read(CursorPoint at, double width, double height);
  // The window was hidden or its page loaded again: the next reading over it goes out.
  void reset() { last_sent_.reset(); }

 private:
  std::optional<CursorPoint> last_sent_;
};

}  // namespace quillow::window
