#include <app/lifecycle_wiring.h>

#include <action_lifecycle/commands.h>
#include <action_lifecycle/runtime.h>
#include <action_lifecycle/services.h>
#include <core/text.h>
#include <action_video_fetch/source_fetch.h>
#include <auth/auth_controller.h>
#include <library/catalog_action.h>
#include <library/pet_list_cache.h>
#include <library/private_playable_refresh.h>

namespace quillow {

namespace {

using action_lifecycle::LifecycleServices;

std::optional<std::string> nonblank(std::string_view text) {
  auto t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

LifecycleServices lifecycle_services_of_this_program() {
  LifecycleServices services;
  services.listed_action = [](App&, const std::string& pet_id,
                              const std::string& key) -> std::optional<LifecycleServices::ListedAction> {
    auto item = library::find_merged_pet(pet_id);
    if (!item) return std::nullopt;
    for (const auto& action : item->actions) {
      if (trim(action.action_key) != key) continue;
      return LifecycleServices::ListedAction{nonblank(action.raw_video_url),
                                             action.playable_zip_url ? nonblank(*action.playable_zip_url) : std::nullopt};
    }
    return std::nullopt;
  };
  services.catalog_has_action = [](App& app, const std::string& pet_id, const std::string& key) {
    auto auth = app.state().try_get<auth::AuthController>();
    auto cache = app.state().try_get<library::CatalogActionsCache>();
    if (!auth || !cache) return false;
    auto entry = cache->read_cached_catalog_actions(auth->generation(), pet_id);
    if (!entry) return false;
    for (const auto& definition : entry->actions) {
      if (definition.key == key) return true;
    }
    return false;
  };
  services.fetch_action_source = action_video_fetch::fetch_action_source;
  return services;
}

// The private playable refresh leaves an action alone while an attempt runs
// or a generation waits on the service.
Result<bool> action_busy(App& app, const std::string& pet_id, const std::string& key) {
  auto state = action_lifecycle::read_action_state(app, pet_id, key);
  if (!state) return std::unexpected(state.error());
  return action_lifecycle::is_busy(state->phase) || state->task_id.has_value();
}

}  // namespace

void start_action_lifecycle_step(App& app) {
  action_lifecycle::register_lifecycle_services(app, lifecycle_services_of_this_program());
  library::set_playable_refresh_hooks({.action_busy = action_busy, .install_playable_zip_clip = {}});
  action_lifecycle::register_runtime_states(app);
  action_lifecycle::start_action_lifecycle(app);
}

}  // namespace quillow
