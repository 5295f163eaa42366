#pragma once

namespace quillow {

// Starts the program and runs its event loop; the process ends with the
// loop's exit code, or 101 when start-up fails. Called once, by main.
[[noreturn]] void run();

}  // namespace quillow
