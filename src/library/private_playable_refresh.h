#pragma once

#include <core/app.h>
#include <core/json.h>

#include <functional>
#include <string>
#include <vector>

namespace quillow::library {

struct PlayableRefreshJob {
  std::string pet_id;
  std::string action_key;
  std::string zip_url;
  bool install = false;  // false: only record the URL
  std::string key() const { return pet_id + ":" + action_key; }
  bool operator==(const PlayableRefreshJob&) const = default;
};

// What the refresh needs of the action lifecycle and the local clips.
struct PlayableRefreshHooks {
  // Whether the action has a generation or processing under way.
  std::function<Result<bool>(App&, const std::string& pet_id, const std::string& action_key)> action_busy;
  // Downloads, validates and installs the ZIP as the action's clip.
  std::function<Result<>(App&, const std::string& pet_id, const std::string& action_key, const std::string& attempt_id,
                         const std::string& zip_url)>
      install_playable_zip_clip;
};
// Registered by setup; a refresh before that stops the program. Unset
// members mean: busy when the stored row carries a task id; installation
// unavailable.
void register_playable_refresh_hooks(App& app, PlayableRefreshHooks hooks);

// The jobs for the installed private pets of the merged list, in order.
Result<std::vector<PlayableRefreshJob>> plan_private_playables(App& app);

struct PlayableRefreshOutcome {
  std::vector<std::string> replaced;  // install jobs that installed
  std::vector<std::string> skipped;   // install jobs left alone: the action became busy
};
Json playable_refresh_json(const PlayableRefreshOutcome& outcome);

// Plans, then runs the jobs one after another; failures are collected and
// reported together ("key: error; key: error").
Result<PlayableRefreshOutcome> sync_private_playables(App& app);

}  // namespace quillow::library
