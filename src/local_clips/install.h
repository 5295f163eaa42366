#pragma once

#include <clip_files/manifest.h>
#include <clip_files/source_cache.h>

#include <core/app.h>
#include <store/database.h>
#include <store/pet_id.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::local_clips {

// Held by installation, deletion and the clip listing's scan, so a clip is
// never read half installed or half deleted. Lock order: RuntimeStates, then
// this, then the database lock.
std::mutex& local_clips_lock();

// The points at which an install can be made to fail in tests.
enum class InstallStep { backup, move_into_place, commit };

struct ClipInstallRequest {
  std::filesystem::path pet_folder;       // <pets folder>/<pet id>
  std::string clip_key;                   // names the clip folder
  std::filesystem::path finished_folder;  // new manifest and frames, inside the pet folder
  App* app = nullptr;                     // reaches the registered database
  store::PetId pet_id;
  std::optional<std::string> raw_url;  // absent or empty keeps the stored value
  bool clear_task_id = false;
  clip_files::MediaKind source_kind = clip_files::MediaKind::video;  // install_processed_clip only
  // Tests only: a failure returned here stands for the step's own failure.
  std::function<Result<>(InstallStep)> fault;
};

// Swaps the finished folder in as <pet>/<key> and records its manifest path
// in one database transaction; on any failure the old clip is back and the
// database unchanged. Returns the playable path (<pet>/<key>/manifest.json).
// Afterwards the action's cached sources go, and for a video source its raw
// video too.
Result<std::string> install_processed_clip(const ClipInstallRequest& request);
// The same swap, without touching sources or the raw video.
Result<std::string> install_frame_directory(const ClipInstallRequest& request);

// Removes <pet>/.sources/<key> without following links; missing is success.
Result<> remove_action_sources(const std::filesystem::path& pet_folder, std::string_view clip_key);
// Deletes <pet>/<key>.mp4 (a link as a link); every failure ignored.
void remove_raw_video(const std::filesystem::path& pet_folder, std::string_view clip_key);

// Takes the database lock and records the trimmed package URL.
Result<> with_database_lock(store::Database& database, const store::PetId& pet, std::string_view action_key,
                            std::string_view zip_url);

// Puts back what an interrupted install left: a ".previous-" folder whose
// clip is missing returns to its place, any other is removed, and
// ".upload-" leftovers are deleted. Runs on every pet folder at start-up,
// before stored clip paths are checked.
void recover_pet_folder(const std::filesystem::path& pet_folder);
void recover_interrupted_installs(const std::filesystem::path& pets_dir);

}  // namespace quillow::local_clips
