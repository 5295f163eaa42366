/*
 * Connects the action lifecycle to the pet list, the catalog, the video fetch and the clip code by
 * handing each side functions of the other. action_lifecycle_services fills the table the
 * lifecycle calls out through, and clip_lifecycle_hooks gives the clip commands their way back in.
 * start_action_lifecycle_step registers both, adds the hooks for uploaded ZIPs and for the private
 * playable refresh, and only then starts the lifecycle. That order matters because starting may
 * resume work that calls these functions at once.
 */
#include <app/lifecycle_wiring.h>

#include <algorithm>

#include <action_lifecycle/commands.h>
#include <action_lifecycle/runtime.h>
#include <action_lifecycle/services.h>
#include <core/text.h>
#include <action_video_fetch/playable_zip.h>
#include <action_video_fetch/source_fetch.h>
#include <local_clips/lifecycle_hooks.h>
#include <local_clips/progress.h>
#include <local_clips/upload.h>
#include <auth/auth_controller.h>
#include <library/catalog_action.h>
#include <library/pet_details.h>
#include <library/pet_list_cache.h>
#include <library/private_playable_refresh.h>

namespace quillow {

namespace {

using action_lifecycle::LifecycleServices;

// Makes blank and absent the same for callers: "  x " gives "x", while "   " gives no value.
std::optional<std::string> nonblank(std::string_view text) {
  auto t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

LifecycleServices action_lifecycle_services() {
  LifecycleServices services;
  services.listed_action = [](App& app, const std::string& pet_id,
                              const std::string& key) -> std::optional<LifecycleServices::ListedAction> {
    auto item = library::find_merged_pet(app, pet_id);
    if (!item) return std::nullopt;
    for (const auto& action : item->actions) {
      // The listed key is trimmed but the requested one is compared as it came, so callers pass it
      // without surrounding blanks. The first match wins.
      if (trim(action.action_key) != key) continue;
      return LifecycleServices::ListedAction{
          nonblank(action.raw_video_url), action.playable_zip_url ? nonblank(*action.playable_zip_url) : std::nullopt};
    }
    return std::nullopt;
  };
  // A hit in the cache answers without the network. Only a miss costs a request, and a failed
  // request counts as the action not being there.
  services.catalog_has_action = [](App& app, const std::string& pet_id, const std::string& key) {
    const auto holds = [&](const std::optional<library::CatalogActionsCacheEntry>& entry) {
      return entry && std::any_of(entry->actions.begin(), entry->actions.end(),
                                  [&](const auto& definition) { return definition.key == key; });
    };
    if (holds(library::read_catalog_actions_cache(app, pet_id))) return true;
    // Nothing cached for the pet yet (adopted since the start, no refresh
    // since), or a catalog that has grown since: ask the service once.
    auto fetched = library::fetch_catalog_actions(app, pet_id);
    return fetched && holds(*fetched);
  };
  services.fetch_action_source = action_video_fetch::fetch_action_source;
  // Unlike install_standalone, this passes false as the last argument and applies no Ready event:
  // the result goes back to the lifecycle, which called it.
  services.install_playable_zip = [](AppHandle app, const LifecycleServices::WorkerInput& input,
                                     const std::string& url) {
    return action_video_fetch::install_playable_zip_clip(*app, input.pet_id, input.action_key, input.attempt_id, url,
                                                         false);
  };
  services.spawn_zip_upload = [](AppHandle app, const std::string& pet_id, const std::string& key,
                                 const std::string& manifest_path, const std::optional<std::string>& task_id) {
    // The handle is moved into the upload, which may go on after this call has returned.
    local_clips::spawn_action_zip_upload(std::move(app), {pet_id, key, manifest_path, task_id});
  };
  services.emit_clip_progress = [](App& app, const LifecycleServices::ClipProgress& p) {
    local_clips::emit_local_clip_progress(app, p.pet_id, p.clip_key, p.stage, p.completed, p.total, p.forced);
  };
  return services;
}

namespace {

// The private playable refresh leaves an action alone while an attempt runs
// or a generation waits on the service.
Result<bool> action_busy(App& app, const std::string& pet_id, const std::string& key) {
  auto state = action_lifecycle::read_action_state(app, pet_id, key);
  // A state that cannot be read is passed on as an error, so the refresh can tell it from an idle
  // action.
  if (!state) return std::unexpected(state.error());
  return action_lifecycle::is_busy(state->phase) || state->task_id.has_value();
}

Result<> install_standalone(App& app, const std::string& pet_id, const std::string& key, const std::string& attempt_id,
                            const std::string& url) {
  // A failed installation returns before any event is applied, so the action keeps the state it
  // had. Once the clip is installed the call succeeds, whatever becomes of the event.
  auto installed = action_video_fetch::install_playable_zip_clip(app, pet_id, key, attempt_id, url, true);
  if (!installed) return std::unexpected(installed.error());
  // The refreshed clip becomes the action's state, as a finished attempt would.
  (void)action_lifecycle::apply_action_event(app, pet_id, key,
                                             action_lifecycle::events::Ready{std::nullopt, *installed});
  return {};
}

}  // namespace

local_clips::ActionLifecycleHooks clip_lifecycle_hooks() {
  return {.clip_recorded = action_lifecycle::record_found_clip, .reset_action = action_lifecycle::reset_action};
}

void start_action_lifecycle_step(App& app) {
  // The services and hooks are in place before the last call here, since resumed tasks and the
  // first dispatch pass may need them.
  action_lifecycle::register_lifecycle_services(app, action_lifecycle_services());
  app.state().manage(std::make_shared<local_clips::ActionLifecycleHooks>(clip_lifecycle_hooks()));
  app.state().manage(std::make_shared<local_clips::PetLibraryHooks>(
      local_clips::PetLibraryHooks{.playable_zip_uploaded = library::set_private_playable_zip_url}));
  library::register_playable_refresh_hooks(
      app, {.action_busy = action_busy, .install_playable_zip_clip = install_standalone});
  action_lifecycle::register_runtime_states(app);
  action_lifecycle::start_action_lifecycle(app);
}

}  // namespace quillow
