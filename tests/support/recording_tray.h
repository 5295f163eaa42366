#pragma once

#include <core/shell.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillow::testing {

// The tray role, recorded: one icon whose menu and clicks the test drives.
class RecordingTray : public TrayShell {
 public:
  Result<> create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                       TrayClickHandler on_click) override;
  bool has_tray(std::string_view id) const override;
  Result<> set_tray_menu(std::string_view id, std::vector<TrayItem> menu) override;

  // Inspection and control for tests.
  std::vector<TrayItem> tray_menu() const;
  void click_tray_item(const std::string& id);
  void click_tray_icon(TrayClick click);

  bool tray_available = true;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> tray_id_;
  std::vector<TrayItem> tray_menu_;
  TrayMenuHandler on_menu_;
  TrayClickHandler on_click_;
};

}  // namespace quillow::testing
