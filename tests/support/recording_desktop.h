#pragma once

#include <core/shell.h>
#include <support/recording_refusals.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillow::testing {

// The desktop role, recorded: monitors and a cursor the test sets, a screen of one
// colour, a clipboard and the addresses opened.
class RecordingDesktop : public DesktopShell, public virtual RecordingRefusals {
 public:
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> monitor_at(PhysicalPoint point) const override;
  Result<PhysicalPoint> cursor_position() const override;
  std::optional<Monitor> primary_monitor() const override;
  // The monitor under the window's position; none without windows.
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  void on_monitors_changed(std::function<void()> handler) override;
  // Fills the area with `screen_color`; refused by "capture screen".
  Result<RgbaImage> capture_screen(PhysicalRect area) const override;
  // Keeps the image in `clipboard()`; refused by "set clipboard".
  Result<> set_clipboard_image(const RgbaImage& image) override;
  Result<> open_url(std::string_view url) override;

  // Inspection and control for tests.
  // Replaces the monitors and calls the monitor handler, as a screen change would.
  void change_monitors(std::vector<Monitor> monitors);
  std::optional<RgbaImage> clipboard() const;
  std::vector<PhysicalRect> captured_areas() const;
  std::vector<std::string> opened_urls() const;
  // The windows whose positions tell which monitor each is on.
  void hold_windows(const WindowShell* windows) { windows_ = windows; }

  std::vector<Monitor> monitor_list{{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  PhysicalPoint cursor{100, 100};
  std::size_t primary_index = 0;       // into monitor_list
  Rgba screen_color{12, 34, 56, 255};  // what capture_screen sees

 private:
  mutable std::mutex mutex_;
  std::function<void()> on_monitors_changed_;
  std::optional<RgbaImage> clipboard_;
  mutable std::vector<PhysicalRect> captured_;
  std::vector<std::string> urls_;
  const WindowShell* windows_ = nullptr;
};

}  // namespace quillow::testing
