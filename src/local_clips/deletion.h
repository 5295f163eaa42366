#pragma once

#include <core/app.h>

#include <string_view>

namespace quillow::local_clips {

// Puts an action back to never taught on this computer: idle state (through
// the action lifecycle when it is registered), task, raw URL and clip path
// cleared in its row (created when missing; the package URL stays), then
// under the local clips lock its cached sources, clip folder and raw video
// removed. Links are removed as links, never followed. Missing files are no
// error; the first failing removal is.
Result<> delete_local_action_clip(App& app, std::string_view pet_id, std::string_view clip_key);

// The command: trims both arguments, requires an adopted pet, deletes.
Result<> delete_local_pet_action(App& app, std::string_view pet_id, std::string_view clip_key);

}  // namespace quillow::local_clips
