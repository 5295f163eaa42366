#pragma once

#include <app_updater/app_updater.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::app_updater {

// The development manifest: `version` and an optional minimum.
struct DevUpdateManifest {
  std::string version;
  std::optional<std::string> minimum_supported_version;
};

struct DevUpdateEvaluation {
  std::optional<std::string> version;
  std::optional<std::string> minimum_supported_version;
  bool available = false;
  bool update_required = false;
};

std::expected<DevUpdateManifest, std::string> parse_dev_update_manifest_body(std::string_view body);

// The local development web server's addresses, tried in order:
// $QUILLOW_DEV_UPDATE_ORIGIN alone when it is set.
std::vector<std::string> dev_update_origins();

std::expected<DevUpdateManifest, std::string> fetch_dev_update_manifest(const std::vector<std::string>& origins);

std::expected<DevUpdateEvaluation, std::string> parse_dev_update_manifest(std::string_view current_version,
                                                                          const DevUpdateManifest& manifest);

// Developer builds: the check and run that rehearse an update without
// downloading, installing or restarting anything.
std::expected<AppUpdateState, std::string> simulated_check(App& app, bool user_check,
                                                           const std::vector<std::string>& origins);
std::expected<AppUpdateState, std::string> simulated_run(App& app, const std::vector<std::string>& origins);

// Closes a simulated forced update: idle, no simulation, no gate.
AppUpdateState dismiss_dev_update_simulation(App& app);

}  // namespace quillow::app_updater
