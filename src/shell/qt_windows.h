#pragma once

#include <core/shell.h>
#include <shell/renderer_recovery.h>
#include <shell/shell_core.h>
#include <shell/window_cuts.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

class QWebEngineProfile;

namespace quillow::shell {

// The windows role of the Qt shell: the page windows by label and the events to
// their pages, with the cuts that stand in for a compositor and the recovery of
// pages whose renderer ended. Every operation may be called from any thread and is
// carried out on the main thread, the caller waiting for it (events are not
// waited for).
class QtWindows final : public WindowShell {
 public:
  explicit QtWindows(ShellCore& core);
  ~QtWindows() override;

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

  // Page-bridge operations on the calling window.
  Result<> start_dragging(std::string_view label);
  // Cuts the window to these [x, y, width, height] rectangles (logical pixels of the
  // window) while the desktop has no compositing manager; an empty list gives it its
  // whole rectangle back. Answers what becomes of the page's cuts
  // (`WindowCuts::window_cut`).
  Result<std::string_view> set_window_shape(std::string_view label, const std::vector<std::array<double, 4>>& rects);
  Result<> toggle_maximize(std::string_view label);

  ShellCore& core() const { return core_; }
  WindowCuts& cuts() { return cuts_; }
  RendererRecovery& recovery() { return recovery_; }

  // After the event loop: the pages go, then the profile they use (main thread).
  void close();

 private:
  QWebEngineProfile* profile();
  void deliver(std::string_view label, const std::string& event, const std::string& payload);

  ShellCore& core_;
  WindowCuts cuts_;
  RendererRecovery recovery_;
  QWebEngineProfile* profile_ = nullptr;
};

}  // namespace quillow::shell
