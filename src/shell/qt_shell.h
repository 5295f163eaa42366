#pragma once

#include <core/app.h>
#include <core/named_mutex.h>
#include <core/shell.h>
#include <platform/window_input.h>
#include <shell/frame_cut.h>

#include <QObject>
#include <QPointer>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

class QWebEngineProfile;
class QScreen;
class QTimer;
class QWidget;

namespace quillow {
class Router;
}

namespace quillow::shell {

class CompositorEvents;
class PageWindow;
class TrayIcon;

// What an operation answers once the shell has stopped.
inline constexpr std::string_view kShellStopped = "the application shell has stopped";

// A renderer that ends this often within the window is not started again.
inline constexpr std::size_t kRendererEndsToGiveUp = 3;
inline constexpr std::chrono::seconds kRendererEndWindow{60};

// The longest a window is kept wholly cut on its first show, waiting for its page to paint.
inline constexpr std::chrono::milliseconds kVeilTimeout{1000};

// The Qt application shell. Lives on the main thread; every operation may
// be called from any thread and is carried out on the main thread, the
// caller waiting for it (events and posted work are not waited for).
class QtShell final : public WindowShell, public DesktopShell, public TrayShell, public MainLoop {
 public:
  using CloseHandler = std::function<bool(const std::string& label)>;

  QtShell();
  ~QtShell() override;

  // Wires the application in once it exists (the App needs the shell first).
  void attach(AppHandle app, const Router* router, CloseHandler on_close);
  AppHandle app() const { return app_; }
  const Router* router() const { return router_; }

  // Ends the shell after the event loop: windows, tray and profile go, and
  // later calls from other threads fail at once.
  void shut_down();

  // Shell
  void emit_all(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  Result<> create_window(const config::WindowRecord& record) override;
  bool has_window(std::string_view label) const override;
  Result<> show(std::string_view label) override;
  Result<> hide(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<> set_focus(std::string_view label) override;
  Result<> set_title(std::string_view label, std::string_view title) override;
  Result<> set_logical_size(std::string_view label, double width, double height) override;
  Result<> set_position(std::string_view label, PhysicalPoint position) override;
  Result<PhysicalPoint> outer_position(std::string_view label) const override;
  Result<PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<> set_always_on_top(std::string_view label, bool on) override;
  Result<> set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Result<> set_background_color(std::string_view label, Surface surface, Rgba color) override;
  Result<> set_shadow(std::string_view label, bool on) override;
  Result<> unminimize(std::string_view label) override;
  Result<> set_resizable(std::string_view label, bool on) override;
  Result<> set_maximizable(std::string_view label, bool on) override;
  Result<> set_logical_size_limits(std::string_view label, double min_width, double min_height, double max_width,
                                   double max_height) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> monitor_at(PhysicalPoint point) const override;
  Result<PhysicalPoint> cursor_position() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  void on_monitors_changed(std::function<void()> handler) override;
  Result<RgbaImage> capture_screen(PhysicalRect area) const override;
  Result<> set_clipboard_image(const RgbaImage& image) override;
  Result<> create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                       TrayClickHandler on_click) override;
  bool has_tray(std::string_view id) const override;
  Result<> set_tray_menu(std::string_view id, std::vector<TrayItem> menu) override;
  Result<> open_url(std::string_view url) override;
  void exit(int code) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override;

  // The window labelled `label` as a widget to parent dialogs to, or none.
  // Main thread only.
  QWidget* window_widget(std::string_view label) const;

  // When the renderer process of pages ends, they are loaded again on their
  // routes, `before_reload` running first; when renderers end
  // `kRendererEndsToGiveUp` times within `kRendererEndWindow`, `give_up`
  // runs with the reason instead, once. Main thread.
  void on_renderer_ended(std::function<void()> before_reload, std::function<void(const std::string& reason)> give_up);
  // From a window whose page's renderer ended (main thread).
  void page_renderer_ended(const std::string& label, std::string_view status, int exit_code);

  // Page-bridge operations on the calling window.
  Result<> start_dragging(std::string_view label);
  // Cuts the window to these [x, y, width, height] rectangles (logical pixels of the
  // window) while the desktop has no compositing manager, so that its transparent
  // pixels show what lies beneath instead of black; an empty list gives it its whole
  // rectangle back. The last cut is kept and follows a compositor coming or going.
  // Answers what becomes of the page's cuts (`window_cut`).
  Result<std::string_view> set_window_shape(std::string_view label, const std::vector<std::array<double, 4>>& rects);
  // What the window does with its page's cuts: "page" (cut to them now), "kept" (a
  // compositor draws it whole; the last one is kept for when it quits) or "frames" (cut
  // to its own frames: the page's cut is never used). Pages hear a change as the
  // "window-cut" event. Main thread.
  std::string_view window_cut(PageWindow& window) const;
  Result<> toggle_maximize(std::string_view label);

  // Software drawing: transparent windows are cut to the frames they hand to the X
  // server while the desktop has no compositing manager (main thread).
  bool cuts_frames() const;
  // From a transparent window whose page has just painted into its backing store,
  // before that goes to the screen.
  void frame_painted(PageWindow& window);

 private:
  // Runs `work` on the main thread and waits; `fallback` when the shell has
  // stopped before the work could run.
  template <class R>
  R on_main(std::function<R()> work, R fallback) const;
  bool post_to_main(std::function<void()> work) const;
  // `work(window)` on the main thread for the window labelled `label`.
  template <class T, class F>
  Result<T> with_window(std::string_view label, F work) const;

  // Main thread only.
  PageWindow* window(std::string_view label) const;
  QWebEngineProfile* profile();
  void deliver(std::string_view label, const std::string& event, const std::string& payload);

  std::thread::id main_thread_;
  QObject* dispatcher_ = nullptr;  // receives work posted to the main thread
  mutable std::shared_mutex stop_mutex_;
  bool stopping_ = false;

  AppHandle app_;
  const Router* router_ = nullptr;
  CloseHandler on_close_;

  QWebEngineProfile* profile_ = nullptr;
  std::map<std::string, PageWindow*, std::less<>> windows_;
  std::vector<std::string> order_;
  std::map<std::string, TrayIcon*, std::less<>> trays_;
  std::function<void()> on_monitors_changed_;  // main thread only
  void watch_screen(QScreen* screen);

  // Window cuts for desktops without a compositor (main thread only): whether one
  // draws the desktop, followed through its selection's owner (asked once a second
  // where the X server cannot tell); and the last cut a page asked for, where
  // windows are not cut to their frames.
  std::map<std::string, std::optional<std::vector<PhysicalRect>>, std::less<>> shapes_;
  std::optional<bool> composited_;
  std::unique_ptr<CompositorEvents> compositor_events_;
  QTimer* compositor_watch_ = nullptr;
  void watch_compositor(PageWindow& window);
  void check_compositor();
  // Per window cut to its frames: the last frame's pixels and the cut the X server
  // has (none: the whole window).
  struct FrameCut {
    FrameMask frame;
    std::optional<FrameMask> shown;
    bool grow_queued = false;
  };
  std::map<std::string, FrameCut, std::less<>> frame_cuts_;
  void set_frame_cut(PageWindow& window, FrameCut& cut, std::optional<FrameMask> shown);
  void grow_frame_cut(const std::string& label);
  void set_shape_areas(PageWindow& window, const std::optional<std::vector<platform::WindowArea>>& areas);
  void apply_shape(PageWindow& window, const std::optional<std::vector<PhysicalRect>>& rects);
  // Without a compositor a transparent window is black until its page's first frame
  // after the show: the first show of each page keeps the window wholly cut until the
  // window has something to paint, kVeilTimeout at most, then gives it its own cut.
  std::set<std::string, std::less<>> drawn_;   // pages shown since they were made
  std::set<std::string, std::less<>> veiled_;  // windows wholly cut until they paint
  void show_window(PageWindow& window);
  void unveil_once_painted(const std::string& label);
  void unveil(std::string_view label);

  // Renderer ends, main thread only.
  void recover_pages();
  std::function<void()> before_reload_;
  std::function<void(const std::string&)> give_up_;
  std::vector<std::string> ended_pages_;  // waiting for the recovery
  bool recovery_queued_ = false;
  bool gave_up_ = false;
  std::deque<std::chrono::steady_clock::time_point> renderer_ends_;
};

template <class R>
R QtShell::on_main(std::function<R()> work, R fallback) const {
  if (on_main_thread()) return work();
  expect_no_held_lock("shell operation");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  const bool posted = post_to_main([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // Only the posted work holds the promise now: if it is dropped unrun
  // (the shell stopped), the future reports a broken promise.
  promise.reset();
  if (!posted) return fallback;
  try {
    return future.get();
  } catch (...) {
    return fallback;
  }
}

template <class T, class F>
Result<T> QtShell::with_window(std::string_view label, F work) const {
  return on_main<Result<T>>(
      [this, label, work]() -> Result<T> {
        PageWindow* w = window(label);
        if (!w) return std::unexpected("window not found: " + std::string(label));
        return work(*w);
      },
      std::unexpected(std::string(kShellStopped)));
}

}  // namespace quillow::shell
