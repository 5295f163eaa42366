#pragma once

#include <action_lifecycle/services.h>

namespace quillow::action_video_fetch {

// The local road of the processing task: the attempt's source (from the
// source cache or downloaded and cached) into a private work folder, the
// media job on it, and the installed clip read back. Gives the clip's
// manifest path. The work folder is gone afterwards, whatever happened.
Result<std::string> fetch_action_source(AppHandle app, const action_lifecycle::LifecycleServices::WorkerInput& input);

// "a.webm" (any letter case) also tried as "a.mp4".
std::vector<std::string> video_candidates(std::string_view url);

}  // namespace quillow::action_video_fetch
