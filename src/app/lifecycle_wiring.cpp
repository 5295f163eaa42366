#include <app/lifecycle_wiring.h>

#include <action_lifecycle/commands.h>
#include <action_lifecycle/runtime.h>
#include <action_lifecycle/services.h>
#include <core/text.h>
#include <library/pet_list_cache.h>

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
  return services;
}

}  // namespace

void start_action_lifecycle_step(App& app) {
  action_lifecycle::register_lifecycle_services(app, lifecycle_services_of_this_program());
  action_lifecycle::register_runtime_states(app);
  action_lifecycle::start_action_lifecycle(app);
}

}  // namespace quillow
