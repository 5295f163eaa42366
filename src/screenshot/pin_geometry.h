#pragma once

#include <core/shell.h>

#include <optional>

namespace quillow::screenshot {

// A selection in image pixels of the capture, origin at the monitor's corner.
struct PixelRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct PinPlacement {
  double x = 0, y = 0;           // logical pixels
  double width = 0, height = 0;  // logical pixels
};

inline constexpr double kPinMinWidth = 80;
inline constexpr double kPinMinHeight = 60;

// Where the pin window goes: at the selection's corner, sized to the
// selection in logical pixels, scaled down (never up) to fit 80 % of the
// monitor, and at least 80 x 60. `capture_scale` is the capture's scale
// factor; the editor window (scale `editor_scale`, outer rectangle in
// physical pixels) covers the captured monitor.
PinPlacement pin_placement(double capture_scale, double editor_scale, PhysicalPoint editor_position,
                           PhysicalSize editor_size, const std::optional<PixelRect>& selection);

}  // namespace quillow::screenshot
