#pragma once

#include <core/app.h>

namespace quillow {

class Router;

// Every command the native side answers, each subsystem adding its own.
void register_commands(Router& router);

// The one-time setup, run on the main thread when the event loop starts.
// An error ends start-up.
Result<> setup_application(App& app);
// The part of setup that registers what the program keeps in memory between
// commands (caches, start-up snapshot, progress gates), one of each per
// application.
void register_program_state(App& app);

inline constexpr Rgba kTransparent{0, 0, 0, 0};
inline constexpr Rgba kControlPanelBackground{245, 243, 239, 255};

// Transparent, no shadow, hidden: the pet window before the boot shows it.
Result<> prepare_pet_window(App& app);
void prepare_pet_window_step(App& app);
// Backgrounds of the control panel and the transparent companions.
void prepare_companion_windows(App& app);

// "Ok(())" or Err("text") with quotes, backslashes and control characters escaped.
std::string debug_form(const Result<>& result);

// The first native log line ("[native] process-start version=...").
std::string process_start_line();

}  // namespace quillow
