#include <window/pet_visibility.h>

#include <store/database.h>
#include <store/preferences.h>
#include <store/preferences_write.h>

namespace quillow::window {

Result<> set_pet_user_visible(App& app, bool visible, const std::function<Result<>(App&)>& refresh_tray) {
  auto& database = store::database_state(app);
  auto preferences = store::load_preferences(database);
  if (!preferences) return std::unexpected(preferences.error());
  Shell& shell = app.shell();
  if (preferences->pet_visible != visible) {
    if (auto saved = store::save_preferences(database, Json{{"petVisible", visible}}); !saved) return saved;
    shell.emit_all(store::kPrefsUpdated, nullptr);
  }
  if (visible) {
    if (shell.has_window("pet")) {
      if (auto shown = shell.show("pet"); !shown) return shown;
    }
  } else {
    for (std::string_view label : {"pet-menu", "pet-scale", "pet-bubble", "pet"}) {
      if (!shell.has_window(label)) continue;
      if (auto hidden = shell.hide(label); !hidden) return hidden;
    }
  }
  shell.emit_all(kPetUserVisibilityChanged, visible);
  return refresh_tray ? refresh_tray(app) : Result<>{};
}

Result<> reveal_pet(App& app) {
  auto preferences = store::load_preferences(store::database_state(app));
  if (preferences && !preferences->pet_visible) return {};
  return app.shell().show("pet");
}

Result<> show_control_panel_window(App& app) {
  constexpr std::string_view kLabel = "control-panel";
  Shell& shell = app.shell();
  if (!shell.has_window(kLabel)) return std::unexpected(std::string("control panel window missing"));
  if (auto r = shell.show(kLabel); !r) return r;
  if (auto r = shell.set_logical_size(kLabel, 996, 728); !r) return r;
  return shell.set_focus(kLabel);
}

}  // namespace quillow::window
