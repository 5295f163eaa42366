#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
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
// shape at all (so the whole window, at any later size, takes input); the
// same on frames of the window's size a window manager put round it.
std::expected<void, std::string> set_input_passthrough(NativeWindow window, bool passthrough);

// A rectangle of a window, in its own physical pixels from its top-left corner.
struct WindowArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// Cuts what the window shows to these rectangles, so that everything else of
// it shows what lies beneath; none gives it its whole rectangle back. X11:
// the SHAPE bounding region (input follows it), also on frames of the
// window's size a window manager put round it, which would show their own
// background where the window no longer shows.
std::expected<void, std::string> set_visible_shape(NativeWindow window,
                                                   const std::optional<std::vector<WindowArea>>& areas);

// A frame of 32-bit pixels in the window's own format (premultiplied ARGB), of
// the window's size in physical pixels; only the pixels of `fresh` are read.
struct WindowPicture {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0, height = 0;
  std::span<const WindowArea> fresh;
};

// What cutting a window frame after frame needs to know of it, asked once: its size and
// depth, and its frames as set_visible_shape finds them. Kept until
// `changes_window_layout` tells of a change to it or a cut of it fails. X11: every
// ancestor asked about is watched for its own changes (StructureNotify).
struct WindowLayout {
  // A window asked about, as it stood then.
  struct Link {
    std::uint64_t id = 0;
    bool parent_is_root = false;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0, border = 0;
  };
  std::uint64_t id = 0;
  std::uint32_t width = 0, height = 0;
  std::uint8_t depth = 0;
  std::vector<std::uint64_t> frames;  // nearest first
  std::vector<Link> links;            // the window, then each ancestor asked about
};
std::expected<WindowLayout, std::string> window_layout(NativeWindow window);
// Whether this window-system event tells of a change that makes the layout out of date:
// one of its windows put into another parent, destroyed, or of another size (or, inside
// a frame, at another place in it). A move of a window on the desktop is none.
bool changes_window_layout(const WindowLayout& layout, const void* event);

// Requests of cuts whose errors the window system has not told yet (X11: sequence
// numbers), the last cut that had its newly shown pixels painted from a picture, and
// what a window's painted cuts keep from one to the next.
struct PendingCuts {
  std::vector<std::uint32_t> window, frames;
  struct Painted {
    std::uint64_t window = 0;
    std::uint32_t first = 0, end = 0;  // its requests while the picture was the background
  };
  std::optional<Painted> painted;
  std::vector<WindowArea> painted_areas;  // the pixels of the picture that cut painted from
  // What newly shown pixels are painted from, of the window's size and depth, made again
  // for another window or size (X11: a pixmap and its GC); `release_cut_canvas` frees it.
  struct Canvas {
    std::uint64_t window = 0;
    std::uint32_t pixmap = 0, gc = 0;
    std::uint32_t width = 0, height = 0;
  };
  std::optional<Canvas> canvas;
  // Kept for the requests of each cut.
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint64_t> rectangles;
};
// As set_visible_shape, the pixels the window newly shows painted at once from
// `picture` (the window paints them itself only later, and the window system would
// show its background there meanwhile), with the layout as asked before and without
// waiting for the window system: the requests' errors are read later by
// `read_cut_errors`. X11: the picture is the window's background while the shape changes.
void set_visible_shape_painted(NativeWindow window, const WindowLayout& layout, const std::vector<WindowArea>& areas,
                               const WindowPicture& picture, PendingCuts& pending);
// Frees the canvas the window's painted cuts kept (the window changed, or its cuts stop).
void release_cut_canvas(NativeWindow window, PendingCuts& pending);
// The errors of the pending requests the window system has answered, read without
// waiting; answered requests leave `pending`. `stale`: one failed, so the layout may be
// out of date (a frame gone); `error`: a failure other than a frame gone.
struct CutErrors {
  bool stale = false;
  std::optional<std::string> error;
};
CutErrors read_cut_errors(NativeWindow window, PendingCuts& pending);
// What this window-system event asks the window of the last painted cut to paint:
// nothing (none), only pixels that cut has already painted from its picture (painted),
// or others. X11: an Expose the cut's own requests caused within the pixels painted
// from is `painted`.
enum class CutExposure { none, painted, other };
CutExposure cut_exposure(const PendingCuts& pending, const void* event);

// Gives the frames a window manager has just put the window into (those of the window's
// own size, holding it at its corner) the window's shape and pass-through as they stand;
// later changes reach them along with the window's. X11: on the window's ReparentNotify.
std::expected<void, std::string> follow_into_frames(NativeWindow window);

// The window that this window-system event tells was put into another parent, or 0.
// X11: a ReparentNotify, as the window itself hears it.
std::uint64_t reparented_window(const void* event);

// Whether a compositing manager draws the screen of the window, so that its
// transparent pixels are see-through. X11: the _NET_WM_CM_S<screen>
// selection has an owner.
std::expected<bool, std::string> compositor_running(NativeWindow window);

// Asks the window system to tell the window's connection whenever that selection
// changes owner (a compositing manager starting or quitting). X11: XFixes
// selection-owner events, which `is_compositor_change` picks out of the
// connection's events.
struct CompositorWatch {
  std::uint8_t event_type = 0;
  std::uint32_t selection = 0;
};
std::expected<CompositorWatch, std::string> watch_compositor(NativeWindow window);
bool is_compositor_change(const CompositorWatch& watch, const void* event);

}  // namespace quillow::platform
