/*
 * Holds the update state that the windows show and writes it as JSON. A new state goes through
 * `emit_app_update_state`, which has `store` apply the gates and replace the old state, then
 * broadcasts the stored form rather than the one passed in.
 */
#include <app_updater/app_updater.h>

#include <platform/update_installer.h>

namespace quillow::app_updater {

// Missing values become null, so the object has the same twelve members in every state.
void to_json(Json& j, const AppUpdateState& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json{{"status", s.status},
           {"currentVersion", s.current_version},
           {"version", opt(s.version)},
           {"releaseNotes", opt(s.release_notes)},
           {"publishedAt", opt(s.published_at)},
           {"downloadedBytes", s.downloaded_bytes},
           {"totalBytes", s.total_bytes ? Json(*s.total_bytes) : Json(nullptr)},
           {"error", opt(s.error)},
           {"updateRequired", s.update_required},
           {"minimumSupportedVersion", opt(s.minimum_supported_version)},
           {"devSimulation", s.dev_simulation},
           {"devSimulationComplete", s.dev_simulation_complete}};
}

// The gate is kept by reference and must outlive the updater.
AppUpdater::AppUpdater(std::string current_version, UpdateGate& gate)
    : current_version_(std::move(current_version)), gate_(gate) {
  state_ = initial_state();
}

AppUpdateState AppUpdater::initial_state() const {
  AppUpdateState s;
  s.current_version = current_version_;
  return s;
}

AppUpdateState AppUpdater::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

// Flag and gate act on each other: a state with `update_required` closes its gate, and a closed
// gate sets the flag. After a real state with true, one with false is stored as true. Callers that
// need the effective flag must use the returned copy.
AppUpdateState AppUpdater::store(AppUpdateState s) {
  // Once the running version was found unsupported, every later state says
  // so, whatever a later check finds; simulated states have their own gate.
  if (!s.dev_simulation && gate_.closed()) {
    s.update_required = true;
  } else if (s.dev_simulation && simulation_gate_.load()) {
    s.update_required = true;
  } else if (s.update_required) {
    if (s.dev_simulation) simulation_gate_.store(true);
    else gate_.close();
  }
  std::lock_guard lock(state_mutex_);
  state_ = s;
  return s;
}

// Takes no lock, and `hooks()` gives out a reference, so set the hooks before an operation can
// run.
void AppUpdater::set_hooks(UpdaterHooks hooks) { hooks_ = std::move(hooks); }

void AppUpdater::set_installer(std::shared_ptr<platform::UpdateInstaller> installer) {
  std::lock_guard lock(installer_mutex_);
  installer_ = std::move(installer);
}

// The returned pointer shares ownership, so an installer in use survives being replaced.
std::shared_ptr<platform::UpdateInstaller> AppUpdater::installer() const {
  std::lock_guard lock(installer_mutex_);
  return installer_;
}

AppUpdateState emit_app_update_state(App& app, AppUpdateState state) {
  auto stored = app.state().get<AppUpdater>().store(std::move(state));
  try {
    app.windows().emit_all("app-update-state", Json(stored));
  } catch (...) {
    // A failed broadcast is dropped; the state stays replaced.
  }
  return stored;
}

AppUpdateState with_updater_state(const App& app) { return app.state().get<AppUpdater>().state(); }

}  // namespace quillow::app_updater
