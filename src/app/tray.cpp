/*
 * Builds the tray menu from the stored preferences, acts on its items and on icon clicks, and
 * carries out the exit. Visibility changes are given `refresh_tray_menu` as a callback, so the
 * menu text can follow the preference. Quitting takes two steps: a broadcast asks for the exit and
 * starts a timer, and `finish_pet_exit` ends the main loop, called by the timer at the latest.
 * `PetExit` has to be registered before an exit is requested.
 */
#include <app/tray.h>

#include <core/catalogs.h>
#include <core/native_log.h>
#include <store/preferences.h>
#include <window/pet_visibility.h>

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>

namespace quillow {

// A failed load is not reported: the defaults stand, a visible pet and an empty locale.
TrayState read_tray_state(const App& app) {
  TrayState state;
  if (auto preferences = store::load_preferences(store::database_state(app))) {
    state.pet_visible = preferences->pet_visible;
    state.locale = preferences->locale;
  }
  return state;
}

// The ids are matched as text in `handle_tray_menu_event`, so a change here needs the same change
// there. The toggle names the action, not the state: a visible pet gives the hide text.
std::vector<TrayItem> tray_menu_items(const TrayState& state) {
  using desktop_i18n::catalog_text;
  const std::string& locale = state.locale;
  return {
      {"control_panel", catalog_text(locale, "menu_control_panel")},
      {"toggle_pet", catalog_text(locale, state.pet_visible ? "tray_hide_pet" : "tray_show_pet")},
      {"reset", catalog_text(locale, "tray_reset_position")},
      {"quit", catalog_text(locale, "tray_quit")},
  };
}

Result<std::vector<TrayItem>> build_tray_menu(const App& app) { return tray_menu_items(read_tray_state(app)); }

// The callbacks hold a weak pointer, so they do not keep the application alive. Locking it keeps
// the application in place for the length of one event, and an event after its end does nothing.
Result<> create_tray(App& app) {
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  auto handle = clone_app_handle(app);
  std::weak_ptr<App> weak = handle;
  return app.tray().create_tray(
      kTrayId, std::move(*menu),
      [weak](const std::string& id) {
        if (auto a = weak.lock()) handle_tray_menu_event(*a, id);
      },
      [weak](TrayClick click) {
        if (auto a = weak.lock()) on_tray_icon_event(*a, click);
      });
}

// Having no tray counts as success, so a visibility change can call this whether or not one was
// created.
Result<> refresh_tray_menu(App& app) {
  if (!app.tray().has_tray(kTrayId)) return {};
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  return app.tray().set_tray_menu(kTrayId, std::move(*menu));
}

void handle_tray_menu_event(App& app, const std::string& item_id) {
  native_log(app, "[native] tray-menu " + item_id);
  if (item_id == "control_panel") {
    (void)window::show_control_panel_window(app);
  } else if (item_id == "toggle_pet") {
    // Decided from the stored preference, not from the item's text.
    bool visible = read_tray_state(app).pet_visible;
    (void)window::set_pet_user_visible(app, !visible, refresh_tray_menu);
  } else if (item_id == "reset") {
    if (app.windows().has_window("pet")) app.windows().emit_all("pet-reset-position", nullptr);
  } else if (item_id == "quit") {
    (void)emit_pet_exit_request(app);
  }
}

void on_tray_icon_event(App& app, TrayClick click) {
  // Acts on the release of the left button only, so that one click does not act twice.
  if (click != TrayClick::left_up) return;
  if (!read_tray_state(app).pet_visible) {
    (void)window::set_pet_user_visible(app, true, refresh_tray_menu);
  } else if (app.windows().has_window("pet")) {
    (void)window::reveal_pet(app);
    // Focusing would show a window the reveal left hidden.
    if (auto visible = app.windows().is_visible("pet"); visible && *visible) (void)app.windows().set_focus("pet");
  }
}

void register_pet_exit(App& app) { app.state().manage(std::make_shared<PetExit>()); }

// Returns at once; the wait runs on the runtime's pool.
Result<> emit_pet_exit_request(App& app) {
  app.windows().emit_all("pet-exit-request", nullptr);
  native_log(app, "[native] pet-exit-requested");
  auto timer = std::make_shared<asio::steady_timer>(app.runtime().pool(), std::chrono::seconds(3));
  auto handle = clone_app_handle(app);
  // The handler owns the timer, since destroying it on return would cancel the wait. It also holds
  // a strong handle, so the application outlives the wait.
  timer->async_wait([timer, handle](const std::error_code& ec) {
    if (ec || handle->state().get<PetExit>().finished.load()) return;
    native_log(*handle, "[native] pet-exit-timeout exiting");
    finish_pet_exit(*handle);
  });
  return {};
}

// `exchange` returns the earlier value, so when the timeout and another caller arrive together,
// just one of them gets past this line.
void finish_pet_exit(App& app) {
  if (app.state().get<PetExit>().finished.exchange(true)) return;
  native_log(app, "[native] pet-exit-finished");
  app.main_loop().exit(0);
}

}  // namespace quillow
