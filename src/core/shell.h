#pragma once

#include <core/json.h>
#include <core/result.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::config {
struct WindowRecord;
}

namespace quillow {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Physical pixels unless a name says otherwise.
struct PhysicalPoint {
  std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// 8-bit RGBA pixels, rows from the top: width * height * 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

struct Monitor {
  std::string name;
  PhysicalRect area;       // whole monitor
  PhysicalRect work_area;  // without panels and task bars
  double scale_factor = 1.0;
};

struct TrayItem {
  std::string id;
  std::string text;
};

enum class TrayClick { left_up, left_double, right_up };

// Which surface a background colour is applied to.
enum class Surface { window, webview };

// What the subsystems need of the application shell, in four roles that the
// App hands out one by one: its windows, the desktop they stand on, the tray
// icon and the main loop. The Qt shell implements them; tests use a
// recording fake. Every operation may be called from any thread: the shell
// carries window operations out on the main thread and waits for them.
// Sizes and positions given in logical pixels say so in their names.

// The windows, by label, and the events sent to their pages.
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Events: to every window, or to the windows with one label.
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  virtual Result<> create_window(const config::WindowRecord& record) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<> show(std::string_view label) = 0;
  virtual Result<> hide(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<> set_focus(std::string_view label) = 0;
  virtual Result<> set_title(std::string_view label, std::string_view title) = 0;
  virtual Result<> set_logical_size(std::string_view label, double width, double height) = 0;
  virtual Result<> set_position(std::string_view label, PhysicalPoint position) = 0;
  virtual Result<PhysicalPoint> outer_position(std::string_view label) const = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<> set_always_on_top(std::string_view label, bool on) = 0;
  virtual Result<> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual Result<> set_background_color(std::string_view label, Surface surface, Rgba color) = 0;
  virtual Result<> set_shadow(std::string_view label, bool on) = 0;
  virtual Result<> unminimize(std::string_view label) = 0;
  virtual Result<> set_resizable(std::string_view label, bool on) = 0;
  virtual Result<> set_maximizable(std::string_view label, bool on) = 0;
  virtual Result<> set_logical_size_limits(std::string_view label, double min_width, double min_height,
                                           double max_width, double max_height) = 0;
};

// Screens, cursor, screen capture, clipboard and the user's browser.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> monitor_at(PhysicalPoint point) const = 0;
  virtual Result<PhysicalPoint> cursor_position() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The monitor the window is on, by the window system's reckoning.
  virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;
  // Called on the main thread after monitors were added, removed or changed
  // geometry or work area. One handler; a later call replaces it.
  virtual void on_monitors_changed(std::function<void()> handler) = 0;

  // Screen capture and clipboard; a shell without them fails.
  // What the desktop shows in `area` (physical pixels); off the main thread.
  virtual Result<RgbaImage> capture_screen(PhysicalRect area) const {
    (void)area;
    return std::unexpected(std::string("screen capture is not available"));
  }
  // Offers the image on the clipboard until something else is copied or the
  // program ends.
  virtual Result<> set_clipboard_image(const RgbaImage& image) {
    (void)image;
    return std::unexpected(std::string("the clipboard is not available"));
  }

  // Opens a URL in the user's default browser.
  virtual Result<> open_url(std::string_view url) = 0;
};

// The tray icon, identified by text.
class TrayShell {
 public:
  virtual ~TrayShell() = default;

  using TrayMenuHandler = std::function<void(const std::string& item_id)>;
  using TrayClickHandler = std::function<void(TrayClick)>;
  virtual Result<> create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                               TrayClickHandler on_click) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual Result<> set_tray_menu(std::string_view id, std::vector<TrayItem> menu) = 0;
};

// The main thread's event loop.
class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // Runs `work` on the main thread, later (never inline).
  virtual void post(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
};

// The roles an App is built from: those of one shell, or a test's own fake
// of one role beside the others.
struct ShellRoles {
  // Implicit: a shell that plays every role stands for all of them.
  template <class S>
  requires std::derived_from<S, WindowShell> && std::derived_from<S, DesktopShell> && std::derived_from<S, TrayShell> &&
      std::derived_from<S, MainLoop>
      ShellRoles(S& shell) : ShellRoles(shell, shell, shell, shell) {}
  ShellRoles(WindowShell& w, DesktopShell& d, TrayShell& t, MainLoop& l)
      : windows(w), desktop(d), tray(t), main_loop(l) {}
  WindowShell& windows;
  DesktopShell& desktop;
  TrayShell& tray;
  MainLoop& main_loop;
};

}  // namespace quillow
