#pragma once

#include <core/app.h>
#include <core/named_mutex.h>
#include <core/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::platform {
class UpdateInstaller;
}

namespace quillow::app_updater {

inline constexpr std::string_view kOperationInProgress = "An update operation is already in progress.";

// The updater state the page is shown; JSON members in this order.
struct AppUpdateState {
  std::string status = "idle";
  std::string current_version;
  std::optional<std::string> version, release_notes, published_at;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> error;
  bool update_required = false;
  std::optional<std::string> minimum_supported_version;
  bool dev_simulation = false;
  bool dev_simulation_complete = false;

  bool operator==(const AppUpdateState&) const = default;
};
void to_json(Json& j, const AppUpdateState& s);

// What the updater needs of subsystems it must not depend on; setup fills
// these in. Defaults: no media work, nothing to wait for.
struct UpdaterHooks {
  // Media processing jobs running now; installation waits for 0.
  std::function<unsigned()> active_media_tasks;
  // Set while an update waits to install: media processing starts no job.
  std::function<void(bool)> set_install_pending;
  // Brings the control panel to the front (its result is ignored).
  std::function<void(App&)> show_control_panel;
};

// Registered by setup: the state every window is shown, the update gate and
// the flags that keep one run and one check at a time.
class AppUpdater {
 public:
  // `gate` is the application's update gate, which the updater closes.
  AppUpdater(std::string current_version, UpdateGate& gate);

  AppUpdateState initial_state() const;
  AppUpdateState state() const;  // a copy

  // Applies the gates to the state and stores it; returns what was stored.
  AppUpdateState store(AppUpdateState state);

  bool update_required() const { return gate_.closed(); }
  void set_update_gate() { gate_.close(); }
  bool simulation_gate() const { return simulation_gate_.load(); }
  void clear_simulation_gate() { simulation_gate_.store(false); }
  bool take_simulation_panel() { return !simulation_panel_.exchange(true); }
  void clear_simulation_panel() { simulation_panel_.store(false); }

  bool try_begin_operation() { return !operation_.exchange(true); }
  void end_operation() { operation_.store(false); }
  bool operation_active() const { return operation_.load(); }
  bool try_begin_check() { return !check_.exchange(true); }
  void end_check() { check_.store(false); }

  void set_hooks(UpdaterHooks hooks);
  const UpdaterHooks& hooks() const { return hooks_; }

  // The step that hands a verified package over and ends the program.
  void set_installer(std::shared_ptr<platform::UpdateInstaller> installer);
  std::shared_ptr<platform::UpdateInstaller> installer() const;

 private:
  std::string current_version_;
  mutable NamedMutex state_mutex_{"update state lock"};  // only to copy or replace
  AppUpdateState state_;
  UpdateGate& gate_;
  std::atomic<bool> simulation_gate_{false};
  std::atomic<bool> simulation_panel_{false};
  std::atomic<bool> operation_{false};
  std::atomic<bool> check_{false};
  UpdaterHooks hooks_;
  mutable NamedMutex installer_mutex_{"update installer lock"};
  std::shared_ptr<platform::UpdateInstaller> installer_;
};

// Releases one of the updater's flags when an operation leaves its scope.
struct FlagRelease {
  AppUpdater& updater;
  void (AppUpdater::*release)();
  ~FlagRelease() { (updater.*release)(); }
};

// Applies the gates, stores the state and broadcasts `app-update-state`.
AppUpdateState emit_app_update_state(App& app, AppUpdateState state);

// A copy of the current state.
AppUpdateState with_updater_state(const App& app);

}  // namespace quillow::app_updater
