#pragma once

#include <core/shell.h>
#include <shell/shell_core.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::shell {

class TrayIcon;

// The tray role of the Qt shell: tray icons by id, made and changed on the main
// thread, the caller waiting for it.
class QtTray final : public TrayShell {
 public:
  explicit QtTray(ShellCore& core) : core_(core) {}

  Result<> create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                       TrayClickHandler on_click) override;
  bool has_tray(std::string_view id) const override;
  Result<> set_tray_menu(std::string_view id, std::vector<TrayItem> menu) override;

  // After the event loop: the icons go (main thread).
  void close();

 private:
  ShellCore& core_;
  std::map<std::string, TrayIcon*, std::less<>> trays_;  // main thread only
};

}  // namespace quillow::shell
