/*
 * Lets the pages write trace lines into the native log, each passed through sanitize_trace_line
 * first, and echoes them on standard error when debugging is on.
 */
#include <app/diagnostics.h>

#include <core/native_log.h>
#include <core/router.h>
#include <core/text.h>

#include <cstdio>

namespace quillow {

std::string sanitize_trace_line(std::string_view line) {
  // Cut before escaping, at a character boundary: a cut after it could end
  // inside an escape sequence.
  const std::string_view trimmed = trim(line);
  // The limit counts bytes before escaping, so the escaped text may be longer. A trimmed line of
  // 4096 bytes passes uncut; one of 4097 is shortened and gains the mark.
  if (trimmed.size() <= kTraceLineMaxBytes) return escape_log_controls(trimmed);
  return escape_log_controls(utf8_prefix(trimmed, kTraceLineMaxBytes)) + "\u2026";
}

namespace {
void print_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void register_diagnostic_commands(Router& router) {
  // Answers with an error on each call and sends nothing; the name stays known to the router.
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
