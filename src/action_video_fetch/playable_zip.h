#pragma once

#include <core/app.h>

#include <string>

namespace quillow::action_video_fetch {

// Downloads a playable ZIP package, checks and extracts it, and swaps it in
// as the action's clip under the RuntimeStates lock: in attempt mode only
// while the attempt is the action's current processing attempt, standalone
// only while no attempt runs and no generation waits. Records the package
// URL. Gives the installed clip's manifest path.
Result<std::string> install_playable_zip_clip(App& app, const std::string& pet_id, const std::string& action_key,
                                              const std::string& attempt_id, const std::string& url, bool standalone);

}  // namespace quillow::action_video_fetch
