#pragma once

#include <core/result.h>
#include <core/shell.h>
#include <platform/window_input.h>
#include <shell/frame_cut.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QTimer;

namespace quillow::shell {

class CompositorEvents;
class FrameEvents;
class PageWindow;
class ShellCore;

// The longest a window is kept wholly cut on its first show, waiting for its page to paint.
inline constexpr std::chrono::milliseconds kVeilTimeout{1000};

// Window cuts for desktops without a compositing manager, so that a transparent
// window's clear pixels show what lies beneath instead of black. Whether a
// compositor draws the desktop is followed through its selection's owner (asked
// once a second where the X server cannot tell). Drawn in software, transparent
// windows are cut to the frames they hand to the X server; otherwise to the last
// cut their page asked for. Main thread only.
class WindowCuts {
 public:
  // `windows` carries the "window-cut" event to the pages.
  WindowCuts(ShellCore& core, WindowShell& windows);
  ~WindowCuts();
  WindowCuts(const WindowCuts&) = delete;
  WindowCuts& operator=(const WindowCuts&) = delete;

  // Shows the window; without a compositor, the first show of a transparent page
  // keeps it wholly cut until it has something to paint.
  void show_window(PageWindow& window);
  // The page's own cut in [x, y, width, height] rectangles (logical pixels of the
  // window); empty gives the window its whole rectangle back. The last cut is kept
  // and follows a compositor coming or going. Answers what becomes of the page's
  // cuts (`window_cut`).
  Result<std::string_view> set_shape(PageWindow& window, const std::vector<std::array<double, 4>>& rects);
  // What the window does with its page's cuts: "page" (cut to them now), "kept" (a
  // compositor draws it whole; the last one is kept for when it quits) or "frames" (cut
  // to its own frames: the page's cut is never used). Pages hear a change as the
  // "window-cut" event.
  std::string_view window_cut(PageWindow& window) const;

  // Software drawing: transparent windows are cut to the frames they hand to the X
  // server while the desktop has no compositing manager.
  bool cuts_frames() const;
  // From a transparent window whose page has just painted into its backing store,
  // before that goes to the screen.
  void frame_painted(PageWindow& window);

  // The page is loaded again: its next show waits for it to paint, as its first did.
  void forget_drawn(const std::string& label);
  // Stops following the compositor and the window manager's frames (the shell is stopping).
  void stop_watching();

 private:
  void watch_compositor(PageWindow& window);
  void check_compositor();
  // An event of the X server on Qt's connection; true: Qt need not hear it.
  bool window_event(const void* event);
  // The window of this id was put into another parent (a window manager's frame).
  void follow_into_frames(std::uint64_t id);
  // Per window cut to its frames: the last frame's pixels and the cut the X server
  // has (none: the whole window); what its cuts in one step know of the window, and
  // their requests whose answers have not come yet.
  struct FrameCut {
    FrameMask frame;
    std::optional<FrameMask> shown;
    bool grow_queued = false;
    std::optional<platform::WindowLayout> layout;
    platform::PendingCuts pending;
    std::vector<platform::WindowArea> areas, fresh;  // kept for each cut: the frame's, what it newly shows
  };
  void set_frame_cut(PageWindow& window, FrameCut& cut, std::optional<FrameMask> shown);
  void grow_frame_cut(const std::string& label);
  bool paint_cut(PageWindow& window, FrameCut& cut, const QImage& picture);
  void set_shape_areas(PageWindow& window, const std::optional<std::vector<platform::WindowArea>>& areas);
  void apply_shape(PageWindow& window, const std::optional<std::vector<PhysicalRect>>& rects);
  // Without a compositor a transparent window is black until its page's first frame
  // after the show: the first show of each page keeps the window wholly cut until the
  // window has something to paint, kVeilTimeout at most, then gives it its own cut.
  void unveil_once_painted(const std::string& label);
  void unveil(std::string_view label);

  ShellCore& core_;
  WindowShell& windows_;
  // The last cut a page asked for, where windows are not cut to their frames.
  std::map<std::string, std::optional<std::vector<PhysicalRect>>, std::less<>> shapes_;
  std::optional<bool> composited_;
  std::unique_ptr<CompositorEvents> compositor_events_;
  std::unique_ptr<FrameEvents> frame_events_;
  QTimer* compositor_watch_ = nullptr;
  std::map<std::string, FrameCut, std::less<>> frame_cuts_;
  std::set<std::string, std::less<>> drawn_;   // pages shown since they were made
  std::set<std::string, std::less<>> veiled_;  // windows wholly cut until they paint
};

}  // namespace quillow::shell
