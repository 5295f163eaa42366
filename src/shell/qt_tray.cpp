/*
 * Keeps tray icons in a map by id that is touched only in work run on the main thread, so it needs
 * no lock. Creating refuses an id in use, and changing a menu refuses an unknown one. The icons
 * have no parent and are freed by close().
 */
#include <shell/qt_tray.h>

#include <shell/tray_icon.h>

#include <memory>

namespace quillow::shell {

void QtTray::close() {
  for (auto& [id, tray] : trays_) delete tray;
  // Emptying the map leaves no dangling pointers, so a second close() finds nothing to delete.
  trays_.clear();
}

Result<> QtTray::create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                             TrayClickHandler on_click) {
  std::string key(id);
  // Held by pointer so the menu can be moved out inside a lambda whose captures are const.
  auto shared_menu = std::make_shared<std::vector<TrayItem>>(std::move(menu));
  return core_.on_main<Result<>>(
      [this, key, shared_menu, on_menu, on_click]() -> Result<> {
        if (trays_.contains(key)) return std::unexpected("a tray icon with the id " + key + " already exists");
        // Made even without a tray host: the icon docks when one starts
        // later (start at login often comes before the desktop's panel).
        trays_.emplace(key, new TrayIcon(key, std::move(*shared_menu), on_menu, on_click, nullptr));
        return {};
      },
      shell_stopped());
}

bool QtTray::has_tray(std::string_view id) const {
  return core_.on_main<bool>([this, id] { return trays_.find(id) != trays_.end(); }, false);
}

Result<> QtTray::set_tray_menu(std::string_view id, std::vector<TrayItem> menu) {
  auto shared_menu = std::make_shared<std::vector<TrayItem>>(std::move(menu));
  return core_.on_main<Result<>>(
      [this, id, shared_menu]() -> Result<> {
        auto it = trays_.find(id);
        if (it == trays_.end()) return std::unexpected("tray icon not found: " + std::string(id));
        it->second->set_menu(std::move(*shared_menu));
        return {};
      },
      shell_stopped());
}

}  // namespace quillow::shell
