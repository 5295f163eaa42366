#pragma once

#include <core/shell.h>
#include <shell/shell_core.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QScreen;

namespace quillow::shell {

// The desktop role of the Qt shell: screens and cursor, screen capture, the
// clipboard and the user's browser. Callable from any thread; what Qt must do on
// the main thread is carried out there, the caller waiting for it.
class QtDesktop final : public DesktopShell {
 public:
  explicit QtDesktop(ShellCore& core) : core_(core) {}

  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> monitor_at(PhysicalPoint point) const override;
  Result<PhysicalPoint> cursor_position() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  void on_monitors_changed(std::function<void()> handler) override;
  Result<RgbaImage> capture_screen(PhysicalRect area) const override;
  Result<> set_clipboard_image(const RgbaImage& image) override;
  Result<> open_url(std::string_view url) override;

 private:
  void watch_screen(QScreen* screen);
  // Calls the handler, later (main thread).
  void monitors_changed();

  ShellCore& core_;
  std::function<void()> on_monitors_changed_;  // main thread only
};

}  // namespace quillow::shell
