#pragma once

#include <window/geometry.h>
#include <window/window_state.h>

#include <core/app.h>
#include <core/router.h>

#include <mutex>

namespace quillow::window {

// Window helpers shared by the pet window and its companions. Logical
// pixels unless a name says physical.
Result<LogicalRect> logical_from_physical(App& app, std::string_view label);
Result<LogicalRect> primary_monitor_rect(App& app);
// The bounding box of every monitor ("no monitor" when there is none).
Result<LogicalRect> desktop_rect(App& app);
Result<> set_window_position_logical(App& app, std::string_view label, double x, double y);
// The work area for a rectangle beside the pet ("no monitor" when none).
Result<LogicalRect> monitor_work_areas(App& app, std::string_view window, const LogicalRect& rect);
// Refuses a size the desktop cannot hold.
Result<> set_window_size_and_position(App& app, std::string_view label, double x, double y, double w, double h);
void show_window_on_top(App& app, std::string_view label);

// The held hide-and-seek lock while no session owns the pet window, else
// "hide-seek owns pet window".
Result<std::unique_lock<NamedMutex>> pet_window_owner_check(App& app);

// The `app_state` key of the saved feet.
inline constexpr std::string_view kPetPositionKey = "pet_position";

// Saves the window's feet; refused for a window that is off the desktop.
Result<> store_pet_position(App& app, std::string_view label);
void follow_pet_with_bubble(App& app, const LogicalRect& pet);
void raise_bubble_if_open(App& app);
// Gives the pet window its last requested pass-through back, unless
// hide-and-seek owns it or its lock is held (then nothing).
void restore_pet_cursor_events(App& app);
void set_bubble_passthrough(App& app, bool flag);
void apply_bubble_passthrough(App& app);

// Companion windows; a missing window is no failure.
Result<> hide_pet_menu_window(App& app);
Result<> hide_pet_bubble_window(App& app);
Result<> hide_scale_panel_window(App& app);

// Hide-and-seek: ends a running session and announces `hide-seek-cancel`;
// the caller keeps the returned lock until its own panel is shown. Main
// thread only (the lock is released where it was taken).
Result<std::unique_lock<NamedMutex>> cancel_hide_seek(App& app);
// Gives the window back when the session id matches (lock held by caller).
Result<> restore_pet_window_geometry(App& app, const std::string& session_id, bool click_through,
                                     std::string_view label);

// Re-places the pet inside a work area after the monitors changed.
void keep_pet_on_screen(App& app);

// Commands, by the Part of the pet that owns them.
void register_geometry_commands(Router& router);
void register_companion_commands(Router& router);
void register_hide_seek_commands(Router& router);
void register_control_panel_commands(Router& router);
void register_selection_commands(Router& router);
void register_misc_commands(Router& router);

// Error helper for command bodies.
inline std::unexpected<Json> fail(std::string message) { return std::unexpected<Json>(Json(std::move(message))); }

}  // namespace quillow::window
