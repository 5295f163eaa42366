#pragma once

#include <core/app.h>

namespace quillow {

class Router;

// Every command the native side answers, each subsystem adding its own.
void register_commands(Router& router);

// The one-time setup, run on the main thread when the event loop starts.
// An error ends start-up.
Result<> setup_application(App& app);

// The first native log line ("[native] process-start version=...").
std::string process_start_line();

}  // namespace quillow
