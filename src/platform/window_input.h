#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillow::platform {

// A top-level window of the window system: on X11 the connection it was
// made on (an xcb_connection_t) and its window id; on Windows its HWND.
struct NativeWindow {
  void* connection = nullptr;
  std::uint64_t id = 0;
};

// Lets every mouse event fall through the window to whatever lies beneath
// (true), or gives the window its input back (false). Takes effect at once,
// without unmapping the window. X11: an empty input shape, or no input
// shape at all (so the whole window, at any later size, takes input).
std::expected<void, std::string> set_input_passthrough(NativeWindow window, bool passthrough);

// A rectangle of a window, in its own physical pixels from its top-left corner.
struct WindowArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// Cuts what the window shows to these rectangles, so that everything else of
// it shows what lies beneath; none gives it its whole rectangle back. X11:
// the SHAPE bounding region (input follows it).
std::expected<void, std::string> set_visible_shape(NativeWindow window, const std::optional<std::vector<WindowArea>>& areas);

// Whether a compositing manager draws the screen of the window, so that its
// transparent pixels are see-through. X11: the _NET_WM_CM_S<screen>
// selection has an owner.
std::expected<bool, std::string> compositor_running(NativeWindow window);

}  // namespace quillow::platform
