#pragma once

#include <cstdint>
#include <expected>
#include <string>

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

}  // namespace quillow::platform
