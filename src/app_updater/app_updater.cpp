#include <app_updater/app_updater.h>

namespace quillow::app_updater {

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
           {"minimumSupportedVersion", opt(s.minimum_supported_version)}};
}

AppUpdater::AppUpdater(std::string current_version) { state_.current_version = std::move(current_version); }

AppUpdateState AppUpdater::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void AppUpdater::set_state(AppUpdateState state) {
  std::lock_guard lock(state_mutex_);
  update_required_.store(state.update_required);
  state_ = std::move(state);
}

std::shared_ptr<AppUpdater> app_updater_state(const App& app) {
  return const_cast<App&>(app).state().try_get<AppUpdater>();
}

bool update_required(const App& app) {
  auto updater = app_updater_state(app);
  return updater && updater->update_required();
}

}  // namespace quillow::app_updater
