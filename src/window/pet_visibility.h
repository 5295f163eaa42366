#pragma once

#include <core/app.h>

namespace quillow::window {

inline constexpr std::string_view kPetUserVisibilityChanged = "pet-user-visibility-changed";

// The user's choice to show or hide the pet: saves `petVisible` when it
// changes (announcing `prefs-updated`), shows the pet or hides it with its
// companions, broadcasts `pet-user-visibility-changed` and rebuilds the tray.
// `refresh_tray` is the tray's rebuild; its result is returned.
Result<> set_pet_user_visible(App& app, bool visible, const std::function<Result<>(App&)>& refresh_tray);

// Shows the pet window unless the user has hidden the pet.
Result<> reveal_pet(App& app);

// Shows, sizes and focuses the control panel.
Result<> show_control_panel_window(App& app);

}  // namespace quillow::window
