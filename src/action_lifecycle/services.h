#pragma once

#include <action_lifecycle/action_state.h>
#include <core/app.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillow::action_lifecycle {

// What the lifecycle needs of the subsystems that sit beside it (pet
// library, local clips, media processing). Setup registers the real ones,
// every member set; unit tests register fakes, where an unset member means
// "nothing there": no clip, no list entry, no progress event, and a road
// that fails.
struct LifecycleServices {
  // `local-clip-progress` for (pet, clip key).
  struct ClipProgress {
    std::string pet_id, clip_key, stage;
    std::optional<std::uint64_t> completed, total;
    bool forced = false;
  };
  std::function<void(App&, const ClipProgress&)> emit_clip_progress;

  // The pet's entry in the merged pet list, for one action key: its trimmed
  // rawVideoUrl and playableZipUrl (each none when empty).
  struct ListedAction {
    std::optional<std::string> raw_video_url;
    std::optional<std::string> playable_zip_url;
  };
  std::function<std::optional<ListedAction>(App&, const std::string& pet_id, const std::string& key)> listed_action;

  // Whether the pet's catalog actions (current account generation) hold
  // this key: the cached catalog, else the service's, fetched and cached.
  std::function<bool(App&, const std::string& pet_id, const std::string& key)> catalog_has_action;

  // The processing roads. Each gives the installed clip's manifest path.
  struct WorkerInput {
    std::string pet_id, action_key, attempt_id;
    std::optional<std::string> task_id, source_url;
    std::optional<SourceCacheDescriptor> descriptor;
    bool rekey = false;
    std::stop_token cancel;  // requested when the attempt is reset
  };
  std::function<Result<std::string>(AppHandle, const WorkerInput&, const std::string& zip_url)> install_playable_zip;
  std::function<Result<std::string>(AppHandle, const WorkerInput&)> fetch_action_source;
  // Hands the installed clip to the ZIP upload; does not wait.
  std::function<void(AppHandle, const std::string& pet_id, const std::string& key, const std::string& manifest_path,
                     const std::optional<std::string>& task_id)>
      spawn_zip_upload;
};

// The holder setup registers in the application's state.
struct RegisteredServices {
  LifecycleServices services;
};

// The registered services; looking them up before setup registered them
// stops the program. Registering again replaces the set (tests, before use).
const LifecycleServices& lifecycle_services(const App& app);
void register_lifecycle_services(App& app, LifecycleServices services);

}  // namespace quillow::action_lifecycle
