#pragma once

#include <core/shell.h>
#include <support/recording_refusals.h>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillow::testing {

// The windows role, recorded. Windows exist once created; every operation on a
// missing window fails like the real shell's.
class RecordingWindows : public WindowShell, public virtual RecordingRefusals {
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
  // The scale of the desktop's monitor under the window's top-left corner, else of
  // its first monitor; 1 without a desktop.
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

  // Inspection and control for tests.
  std::vector<Event> events() const;
  std::vector<std::string> window_order() const;
  std::optional<Window> window(std::string_view label) const;
  // Window operations in the order asked, as "op label" (e.g. "show pet").
  std::vector<std::string> operations() const;
  void clear_operations();
  // The desktop whose monitors give the windows their scale.
  void place_on(const DesktopShell* desktop) { desktop_ = desktop; }

  std::set<std::string> failing_windows;  // create_window fails for these labels

 private:
  Result<Window*> find(std::string_view label);
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> order_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> operations_;
  const DesktopShell* desktop_ = nullptr;
};

}  // namespace quillow::testing
