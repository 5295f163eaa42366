/*
 * Computes the pin window's logical position and size from the selection, the capture's scale and
 * the editor window's rectangle.
 */
#include "screenshot/pin_geometry.h"

#include <algorithm>
#include <cmath>

namespace quillow::screenshot {

PinPlacement pin_placement(double s, double e, PhysicalPoint position, PhysicalSize size,
                           const std::optional<PixelRect>& selection) {
  // At scale 2, a 3840 x 2160 editor is 1920 x 1080 logical. With no selection the whole monitor
  // is used, k becomes 0.8 and the pin 1536 x 864. A 400 x 200 selection at (100, 50) stays
  // unshrunk at 200 x 100, offset by (50, 25).
  const double mw = size.width / e, mh = size.height / e;
  double tx = 0, ty = 0, uw = s * mw, uh = s * mh;
  if (selection) {
    tx = selection->x;
    ty = selection->y;
    uw = selection->width;
    uh = selection->height;
  }
  const double lw = uw / s, lh = uh / s;
  double k = 1;
  // An empty selection divides by zero: the infinite ratio leaves k at 1, and the minimum size
  // applies. NaN, from 0 / 0, is skipped.
  for (double ratio : {0.8 * mw / lw, 0.8 * mh / lh})
    if (!std::isnan(ratio)) k = std::min(k, ratio);
  auto at_least = [](double v, double floor) { return std::isnan(v) ? floor : std::max(floor, v); };
  PinPlacement out;
  out.width = at_least(k * lw, kPinMinWidth);
  out.height = at_least(k * lh, kPinMinHeight);
  out.x = tx / s + position.x / e;
  out.y = ty / s + position.y / e;
  return out;
}

}  // namespace quillow::screenshot
