#include <app/diagnostics.h>

#include <core/native_log.h>
#include <core/router.h>
#include <core/text.h>

#include <cstdio>

namespace quillow {

std::string sanitize_trace_line(std::string_view line) {
  std::string escaped = escape_log_controls(trim(line));
  if (escaped.size() <= kTraceLineMaxBytes) return escaped;
  std::string cut(utf8_prefix(escaped, kTraceLineMaxBytes));
  cut += "\u2026";
  return cut;
}

namespace {
void print_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void register_diagnostic_commands(Router& router) {
  router.add("sentry_send_test_message", RunKind::direct,
             [](Invocation&) -> CommandResult { return command_error("unavailable in release builds"); });

  router.add("client_trace_log", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(line, inv.args.string("line"));
    std::string safe = sanitize_trace_line(line);
    native_log_string(inv.app, "[trace] " + safe);
    if (debug_enabled()) print_stderr(safe + "\n");
    return nullptr;
  });

  router.add("client_pet_trace_log", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(line, inv.args.string("line"));
    std::string safe = sanitize_trace_line(line);
    native_log_string(inv.app, "[web] " + safe);
    if (debug_enabled()) print_stderr("[quillow] " + safe + "\n");
    return nullptr;
  });
}

}  // namespace quillow
