#pragma once

#include <core/app.h>
#include <core/shell.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillow::testing {

// A shell that records what it is asked to do, role by role. Windows exist
// once created; every operation on a missing window fails like the real
// shell's.
class RecordingShell final : public WindowShell, public DesktopShell, public TrayShell, public MainLoop {
 public:
  struct Event {
    std::string target;  // "*" for every window
    std::string name;
    Json payload;
  };
  struct Window {
    std::string label;
    bool visible = false;
    bool ignore_cursor = false;
    bool always_on_top = false;
    bool shadow = true;
    std::string title;
    double width = 0, height = 0;
    PhysicalPoint position;
    std::optional<Rgba> window_color, webview_color;
    bool resizable = true, maximizable = true, minimized = false;
    std::optional<std::array<double, 4>> size_limits;  // min w, min h, max w, max h
  };

  // WindowShell.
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

  // DesktopShell.
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> monitor_at(PhysicalPoint point) const override;
  Result<PhysicalPoint> cursor_position() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  void on_monitors_changed(std::function<void()> handler) override;
  // Fills the area with `screen_color`; refused by "capture screen".
  Result<RgbaImage> capture_screen(PhysicalRect area) const override;
  // Keeps the image in `clipboard()`; refused by "set clipboard".
  Result<> set_clipboard_image(const RgbaImage& image) override;
  Result<> open_url(std::string_view url) override;

  // TrayShell.
  Result<> create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                       TrayClickHandler on_click) override;
  bool has_tray(std::string_view id) const override;
  Result<> set_tray_menu(std::string_view id, std::vector<TrayItem> menu) override;

  // MainLoop.
  void exit(int code) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override { return true; }

  // Inspection and control for tests.
  std::vector<Event> events() const;
  std::vector<std::string> window_order() const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<TrayItem> tray_menu() const;
  void click_tray_item(const std::string& id);
  void click_tray_icon(TrayClick click);
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  void run_posted();  // runs work handed to post()
  // Replaces the monitors and calls the monitor handler, as a screen change would.
  void change_monitors(std::vector<Monitor> monitors);
  // Window operations in the order asked, as "op label" (e.g. "show pet").
  std::vector<std::string> operations() const;
  void clear_operations();
  std::optional<RgbaImage> clipboard() const;
  std::vector<PhysicalRect> captured_areas() const;

  std::vector<Monitor> monitor_list{{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  PhysicalPoint cursor{100, 100};
  std::set<std::string> failing_windows;  // create_window fails for these labels
  bool tray_available = true;
  std::size_t primary_index = 0;       // into monitor_list
  std::set<std::string> refused;       // "op label" entries that fail with "refused"
  Rgba screen_color{12, 34, 56, 255};  // what capture_screen sees

 private:
  Result<Window*> find(std::string_view label);
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> order_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<std::string> tray_id_;
  std::vector<TrayItem> tray_menu_;
  TrayMenuHandler on_menu_;
  TrayClickHandler on_click_;
  std::vector<std::string> urls_;
  std::optional<int> exit_code_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::string> operations_;
  std::function<void()> on_monitors_changed_;
  std::optional<RgbaImage> clipboard_;
  mutable std::vector<PhysicalRect> captured_;
};

}  // namespace quillow::testing
