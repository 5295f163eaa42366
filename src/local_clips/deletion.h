#pragma once

#include <core/app.h>
#include <store/action_key.h>
#include <store/database.h>

#include <filesystem>
#include <string_view>

namespace quillow::local_clips {

// Puts an action back to never taught on this computer, through the action
// lifecycle's reset: its clip folder, raw video and cached sources move into
// one ".delete-" staging folder, the row forgets task, raw URL and clip path
// (created when missing; the package URL stays), the staging folder goes,
// and only then is the idle state broadcast. Links are removed as links,
// never followed. Missing files are no error.
Result<> delete_local_action_clip(App& app, std::string_view pet_id, const store::ActionKey& clip_key);

// The command: trims both arguments, requires an adopted pet, reads the key
// ("Invalid action clip." when it is none), deletes.
Result<> delete_local_pet_action(App& app, std::string_view pet_id, std::string_view clip_key);

// At start-up, before stored clip paths are checked: finishes every deletion
// a crash cut short (its staging folder is there), so the action ends
// deleted: what was not set aside yet follows, the row is reset, the staging
// folder is removed.
void finish_interrupted_deletions(const std::filesystem::path& pets_dir, store::Database& database);

}  // namespace quillow::local_clips
