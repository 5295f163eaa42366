#pragma once

#include <core/app.h>
#include <core/json.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quillow::window {

inline constexpr std::string_view kPetUserVisibilityChanged = "pet-user-visibility-changed";

// The current pet as the pet view loads it.
struct PetSelection {
  std::string pet_id;
  std::uint64_t selection_revision = 0;
};
Json to_json(const PetSelection& selection);

std::uint64_t current_selection_revision(App& app);
// The stored `activePetId` equals `pet_id` byte for byte and the revision is
// the counter's; false when the preferences cannot be read.
bool is_current_selection(App& app, std::string_view pet_id, std::uint64_t revision);
Result<PetSelection> current_pet_selection(App& app);

// Broadcasts `pet-selection-changed` {petId, selectionRevision, package};
// an unusable selection publishes a null package and hides the pet windows.
Result<Json> publish_pet_selection(App& app);
// The same under the pet transition lock, on the main thread.
Result<Json> publish_pet_selection_locked(App& app);

// Hides the menu, scale panel and bubble, then the pet window.
Result<> hide_pet_windows(App& app);

// Shows the pet window for the revealed selection unless the user hid the pet.
Result<bool> reveal_pet(App& app, std::string_view label = "pet");
Result<bool> show_revealed_pet(App& app, std::string_view label);

// The user's choice to show or hide the pet: saves `petVisible` when it
// changes (announcing `prefs-updated`), shows the pet or hides it with its
// companions, broadcasts `pet-user-visibility-changed` and rebuilds the tray.
// `refresh_tray` is the tray's rebuild; its result is returned.
Result<> set_pet_user_visible(App& app, bool visible, const std::function<Result<>(App&)>& refresh_tray);
// With the tray rebuild of the window hooks.
Result<> set_pet_user_visible(App& app, bool visible);

// Shows, sizes and focuses the control panel (after cancelling hide-and-seek).
Result<> show_control_panel_window(App& app);
// Shows the control panel and queues a navigation to a tab (and clip).
Result<> open_control_panel_at(App& app, std::optional<std::string> tab, std::optional<std::string> clip_key);
// Not resizable or maximizable, 996 x 728; every refusal is ignored.
void apply_control_panel_size(App& app, std::string_view label = "control-panel");

}  // namespace quillow::window
