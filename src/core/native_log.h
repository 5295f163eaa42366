#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillow {

class App;

inline constexpr std::string_view kNativeLogName = "pet-visibility.log";
inline constexpr std::uintmax_t kNativeLogRotateBytes = 2 * 1024 * 1024;

// Appends "<ms> <trimmed message>\n" to the log in `folder`, rotating a file
// larger than 2 MiB to ".old" first. Never fails: a lost line is lost.
void append_native_log(const std::filesystem::path& folder, std::string_view message);

// The environment route: the local data folder from the environment, no
// application handle needed. Writes nothing when it cannot be resolved.
void native_log_fallback(std::string_view message);

// The application's log folder; falls back to the environment route when
// the application's folder cannot be resolved.
void native_log(const App& app, std::string_view message);
inline void native_log_string(const App& app, std::string message) { native_log(app, message); }

// Through `native_log` once setup stored the handle, else the environment
// route with "[session] ".
void log_session_line(std::string_view line);

// "[boot] " + message, and on standard error when debugging.
void boot_log(std::string_view message);
inline void boot_log_string(std::string message) { boot_log(message); }

// QUILLOW_DEBUG is "1" or "true" in any letter case; decided once.
bool debug_enabled();

// "<tag> <text>\n" on standard error when the debug switch is on.
void debug_line(std::string_view tag, std::string_view text);

// A short preview of an identifier for debug lines: "(empty)" or at most
// eight bytes followed by "…".
std::string preview_value(std::string_view value);

// Decides the switch from a value, for tests.
bool debug_value_enables(const char* value);

}  // namespace quillow
