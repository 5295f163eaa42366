#pragma once

#include <platform/window_input.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quillow::platform {

// An area of the desktop in physical pixels, in the coordinates of the
// whole virtual screen.
struct DesktopArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// What the desktop shows in `area`, as 8-bit RGBA rows from the top
// (width * height * 4 bytes, alpha 255). `any_window` names the display:
// on X11 a window of the connection, whose root window is read.
std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_area(NativeWindow any_window, DesktopArea area);

}  // namespace quillow::platform
