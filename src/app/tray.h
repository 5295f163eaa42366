#pragma once

#include <core/app.h>

#include <atomic>
#include <string>
#include <vector>

namespace quillow {

inline constexpr std::string_view kTrayId = "quillow-main";

// What the menu is built from, read afresh at every build.
struct TrayState {
  bool pet_visible = true;  // also when the preferences cannot be read
  std::string locale;       // the `locale` preference
};
TrayState read_tray_state(const App& app);

// The four items, in order, with their texts in the locale's language.
std::vector<TrayItem> tray_menu_items(const TrayState& state);

Result<std::vector<TrayItem>> build_tray_menu(const App& app);
Result<> create_tray(App& app);
Result<> refresh_tray_menu(App& app);
void handle_tray_menu_event(App& app, const std::string& item_id);
void on_tray_icon_event(App& app, TrayClick click);

// Broadcasts `pet-exit-request`. If nothing finishes the exit within three
// seconds (no pet view is listening), the process exits with code 0 itself.
Result<> emit_pet_exit_request(App& app);

// Ends the application with exit code 0, once.
void finish_pet_exit(App& app);

// Whether the exit has finished. Setup registers it.
struct PetExit {
  std::atomic<bool> finished{false};
};
void register_pet_exit(App& app);

}  // namespace quillow
