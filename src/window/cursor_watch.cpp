#include <window/cursor_watch.h>

#include <algorithm>
#include <cmath>

namespace quillow::window {

namespace {

bool inside(CursorPoint at, double width, double height) {
  return at.x >= 0 && at.y >= 0 && at.x <= width && at.y <= height;
}

// How far the point lies outside [0, width] x [0, height]; 0 inside.
double distance_outside(CursorPoint at, double width, double height) {
  const double dx = at.x < 0 ? -at.x : at.x > width ? at.x - width : 0;
  const double dy = at.y < 0 ? -at.y : at.y > height ? at.y - height : 0;
  return std::hypot(dx, dy);
}

}  // namespace

CursorWatch::Step CursorWatch::read(CursorPoint at, double width, double height) {
  Step step;
  const double wait = distance_outside(at, width, height) / kCursorSpeed;
  step.next =
      std::clamp(std::chrono::milliseconds(std::isfinite(wait) ? static_cast<long long>(wait) : kSlowest.count()),
                 kFastest, kSlowest);
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return step;
  const bool over = inside(at, width, height);
  const bool was_over = last_sent_ && inside(*last_sent_, width, height);
  // Over the window every move counts (the pixel under it decides); outside only
  // the first reading does, so the page sees the cursor leave.
  if ((over && last_sent_ != at) || (!over && (was_over || !last_sent_))) {
    step.send = at;
    last_sent_ = at;
  }
  return step;
}

}  // namespace quillow::window
