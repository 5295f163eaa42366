#pragma once

#include <core/app.h>
#include <core/json.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quillow::app_updater {

inline constexpr std::string_view kUpdateRequiredMessage =
    "Quillow must be updated before you can use this feature.";

// The updater state the page is shown.
struct AppUpdateState {
  std::string status = "idle";
  std::string current_version;
  std::optional<std::string> version, release_notes, published_at, error, minimum_supported_version;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  bool update_required = false;
};
void to_json(Json& j, const AppUpdateState& s);

// Registered by setup. The update-required flag drives the update gate.
class AppUpdater {
 public:
  explicit AppUpdater(std::string current_version);

  AppUpdateState state() const;
  void set_state(AppUpdateState state);
  bool update_required() const { return update_required_.load(); }

 private:
  mutable std::mutex state_mutex_;  // "update state lock"
  AppUpdateState state_;
  std::atomic<bool> update_required_{false};
};

// The registered updater, or null before setup registered it.
std::shared_ptr<AppUpdater> app_updater_state(const App& app);

// True while an update is required; gated command bodies refuse then.
bool update_required(const App& app);

}  // namespace quillow::app_updater
