#pragma once

#include <string>
#include <string_view>

namespace quillow {

class Router;

inline constexpr std::size_t kTraceLineMaxBytes = 4096;

// A page line made safe for the log: trimmed, its first `kTraceLineMaxBytes`
// bytes kept (whole characters, "…" marking a cut), then control characters
// escaped (so a line cannot start a forged entry, and JSON stays JSON).
std::string sanitize_trace_line(std::string_view line);

// sentry_send_test_message, client_trace_log, client_pet_trace_log.
void register_diagnostic_commands(Router& router);

}  // namespace quillow
