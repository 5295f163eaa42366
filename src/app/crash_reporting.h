#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillow {

// What the crash reporter would be started with. No Sentry client is
// packaged here, so nothing is sent; the decision and settings are ours.
struct CrashReporterSettings {
  std::string dsn;
  std::string release;      // "quillow-desktop@<version>"
  std::string environment;  // "production"
  double sample_rate = 1.0;
  double traces_sample_rate = 0.1;
  std::string http_proxy;
  std::string https_proxy;
};

// A DSN of the form scheme://public_key@host[:port]/project_id.
bool is_valid_dsn(std::string_view dsn);

// Settings from the environment, or nothing when crash reporting stays off
// (SENTRY_DSN unset, blank, not UTF-8 or not a valid DSN).
std::optional<CrashReporterSettings> crash_reporting_from_env();

class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  virtual void start(const CrashReporterSettings& settings) = 0;
};

// Starts the reporter when the environment asks for it; returns whether it did.
bool init_crash_reporting(CrashReporter& reporter);

}  // namespace quillow
