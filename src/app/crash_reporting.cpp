/*
 * Builds the crash reporter's settings from environment variables and starts the caller's reporter
 * with them, or leaves the reporter untouched when no DSN passes the check.
 */
#include <app/crash_reporting.h>

#include <config/app_config.h>
#include <core/text.h>

#include <cstdlib>

namespace quillow {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

bool is_valid_dsn(std::string_view dsn) {
  auto scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos) return false;
  auto scheme = dsn.substr(0, scheme_end);
  if (scheme != "https" && scheme != "http") return false;
  auto rest = dsn.substr(scheme_end + 3);
  auto at = rest.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  auto host_path = rest.substr(at + 1);
  auto slash = host_path.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  auto project = host_path.substr(slash + 1);
  if (project.empty()) return false;
  for (char c : project) {
    if (c < '0' || c > '9') return false;
  }
  return host_path.substr(0, slash).find_first_of(" \t") == std::string_view::npos;
}

std::optional<CrashReporterSettings> crash_reporting_from_env() {
  const char* raw = std::getenv("SENTRY_DSN");
  if (!raw || !is_valid_utf8(raw)) return std::nullopt;
  std::string dsn(trim(raw));
  if (dsn.empty() || !is_valid_dsn(dsn)) return std::nullopt;
  CrashReporterSettings s;
  s.dsn = dsn;
  s.release = "quillow-desktop@" + std::string(config::kVersion);
  s.environment = "production";
  s.http_proxy = env("HTTP_PROXY");
  if (s.http_proxy.empty()) s.http_proxy = env("http_proxy");
  s.https_proxy = env("HTTPS_PROXY");
  if (s.https_proxy.empty()) s.https_proxy = env("https_proxy");
  // The HTTPS proxy falls back to the HTTP one, so one variable can serve both. Upper-case names
  // win over lower-case ones, and a variable set to nothing counts as unset.
  if (s.https_proxy.empty()) s.https_proxy = s.http_proxy;
  return s;
}

bool init_crash_reporting(CrashReporter& reporter) {
  auto settings = crash_reporting_from_env();
  if (!settings) return false;
  reporter.start(*settings);
  return true;
}

}  // namespace quillow
