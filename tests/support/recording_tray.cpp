/*
 * Keeps one tray icon in memory: its id, its menu and the two handlers given at creation, all
 * guarded by one mutex. Tests play the user through the click methods, which run the stored
 * handler on the calling thread. Creating a tray again replaces the earlier one, id included.
 */
#include <support/recording_tray.h>

namespace quillow::testing {

Result<> RecordingTray::create_tray(std::string_view id, std::vector<TrayItem> menu, TrayMenuHandler on_menu,
                                    TrayClickHandler on_click) {
  std::lock_guard lock(mutex_);
  if (!tray_available) return std::unexpected(std::string("no system tray available"));
  tray_id_ = id;
  tray_menu_ = std::move(menu);
  on_menu_ = std::move(on_menu);
  on_click_ = std::move(on_click);
  return {};
}

bool RecordingTray::has_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return tray_id_ && *tray_id_ == id;
}

Result<> RecordingTray::set_tray_menu(std::string_view id, std::vector<TrayItem> menu) {
  std::lock_guard lock(mutex_);
  if (!tray_id_ || *tray_id_ != id) return std::unexpected(std::string("no tray icon"));
  tray_menu_ = std::move(menu);
  return {};
}

std::vector<TrayItem> RecordingTray::tray_menu() const {
  std::lock_guard lock(mutex_);
  return tray_menu_;
}

void RecordingTray::click_tray_item(const std::string& id) {
  TrayMenuHandler handler;
  {
    // Copied out so that the handler runs with the mutex free: it may call set_tray_menu, which
    // takes the same non-recursive lock.
    std::lock_guard lock(mutex_);
    handler = on_menu_;
  }
  if (handler) handler(id);
}

void RecordingTray::click_tray_icon(TrayClick click) {
  TrayClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_click_;
  }
  if (handler) handler(click);
}

}  // namespace quillow::testing
