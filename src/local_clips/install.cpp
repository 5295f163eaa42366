/*
 * Puts a finished clip folder into a pet's folder, records its path in the database, and repairs
 * installs that were cut short. An install moves an existing clip to a backup name, renames the
 * new folder into place and then commits the row; if either of the last two steps fails, it tries
 * to put the backup back. The backup is deleted last, so the old clip stays restorable until then.
 * After a crash, recovery finds backups by their name prefix and returns or discards them.
 */
#include <local_clips/install.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>

#include <core/text.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>

#include <system_error>

namespace quillow::local_clips {

// One mutex for the whole process, made on first use. It is not recursive: code that holds it must
// not call an install function or a locking deletion step.
std::mutex& local_clips_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Without a fault callback the step passes. A callback that returns an error sends the install
// down that step's failure path before the real work is done.
Result<> injected(const ClipInstallRequest& request, InstallStep step) {
  if (request.fault) return request.fault(step);
  return {};
}

Result<> record_install(const ClipInstallRequest& request, const std::string& playable_path) {
  if (auto hit = injected(request, InstallStep::commit); !hit) return hit;
  if (!request.app) return std::unexpected(std::string(store::kDatabaseClosed));
  auto& database = store::database_state(*request.app);
  return database.with_connection([&](store::Connection& connection) -> Result<> {
    // Paths and task id change in one transaction, so a failure to clear the task id does not
    // leave the new path recorded alone.
    return store::transaction(connection, [&]() -> Result<> {
      // An empty raw URL is passed on as none, the same as a missing one.
      auto raw = request.raw_url && !request.raw_url->empty() ? request.raw_url : std::nullopt;
      if (auto r = store::upsert_pet_action_paths(connection, request.pet_id, request.clip_key, raw, playable_path);
          !r) {
        return r;
      }
      if (request.clear_task_id) {
        if (auto r = store::clear_pet_action_task_id(connection, request.pet_id.str(), request.clip_key); !r) return r;
      }
      return {};
    });
  });
}

// Puts the old clip back after the new one went into place. The new folder
// is first renamed to a work-folder name (swept at start-up), so a crash in
// the middle leaves the target free for the backup, never half removed.
void undo_swap(const std::filesystem::path& pet_folder, const std::filesystem::path& target,
               const std::optional<std::filesystem::path>& backup) {
  const auto discarded = clip_files::new_work_folder_path(pet_folder);
  std::error_code aside, ignored;
  std::filesystem::rename(target, discarded, aside);
  // If the new folder cannot be renamed aside it is removed where it stands, because the backup
  // needs the name free.
  if (aside) (void)clip_files::remove_no_follow(target);
  if (backup) std::filesystem::rename(*backup, target, ignored);
  if (!aside) (void)clip_files::remove_no_follow(discarded);
}

Result<std::string> install(const ClipInstallRequest& request, bool processed) {
  std::lock_guard hold(local_clips_lock());
  const auto target = clip_files::clip_folder_path(request.pet_folder, request.clip_key);
  // The key names the folder as it is: it must be an action key (so no ".", "..", or separators).
  if (!store::ActionKey::exact(request.clip_key) || !target.has_parent_path() ||
      target.filename() != request.clip_key) {
    return std::unexpected(std::string("Invalid frame directory"));
  }
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(file_error(target.parent_path(), ec));

  std::optional<std::filesystem::path> backup;
  // The old clip is moved, not deleted: a rename cannot replace a folder that has content, and a
  // failed install needs the old clip back.
  if (clip_files::entry_exists(target)) {
    auto aside = clip_files::new_backup_path(request.pet_folder);
    if (auto hit = injected(request, InstallStep::backup); !hit) return std::unexpected(hit.error());
    std::filesystem::rename(target, aside, ec);
    if (ec) return std::unexpected(file_error(target, ec));
    backup = aside;
  }
  // The injected fault and the real rename share one result, so both go through the same rollback.
  auto moved = injected(request, InstallStep::move_into_place);
  if (moved) {
    std::filesystem::rename(request.finished_folder, target, ec);
    if (ec) moved = std::unexpected(file_error(request.finished_folder, ec));
  }
  if (!moved) {
    // The new folder never reached the target, so the name is free and the backup can return
    // directly.
    if (backup) {
      std::error_code ignored;
      std::filesystem::rename(*backup, target, ignored);
    }
    return std::unexpected(moved.error());
  }
  clip_files::sync_folder(request.pet_folder);

  const auto playable_path = clip_files::path_text(target / std::string(clip_files::kManifestFileName));
  // The row is written while the backup still exists, since undo_swap needs it if the commit
  // fails.
  if (auto recorded = record_install(request, playable_path); !recorded) {
    undo_swap(request.pet_folder, target, backup);
    return std::unexpected(recorded.error());
  }
  // Sources and raw video go only after the commit, as their removal cannot be undone. A strip
  // source keeps its raw video, and a failed removal does not fail the install.
  if (processed) {
    (void)remove_action_sources(request.pet_folder, request.clip_key);
    if (request.source_kind != clip_files::MediaKind::strip) remove_raw_video(request.pet_folder, request.clip_key);
  }
  if (backup) (void)clip_files::remove_no_follow(*backup);
  return playable_path;
}

// The clip key recorded in a set-aside folder, when it names a plain folder.
std::optional<std::string> backup_clip_key(const std::filesystem::path& backup) {
  auto text = read_whole_file(backup / std::string(clip_files::kManifestFileName));
  if (!text) return std::nullopt;
  auto manifest = clip_files::parse_manifest(*text);
  if (!manifest) return std::nullopt;
  const auto& key = manifest->clip_key;
  // The key becomes a path below the pet folder. An empty key would name the pet folder itself,
  // and one like "../x" would lead out of it.
  if (key.empty() || key.starts_with('.') || key.find('/') != std::string::npos ||
      key.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return key;
}

}  // namespace

Result<std::string> install_processed_clip(const ClipInstallRequest& request) { return install(request, true); }

Result<std::string> install_frame_directory(const ClipInstallRequest& request) { return install(request, false); }

Result<> remove_action_sources(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return clip_files::remove_no_follow(clip_files::action_sources_path(pet_folder, clip_key));
}

void remove_raw_video(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  std::error_code ec;
  std::filesystem::remove(clip_files::raw_video_path(pet_folder, clip_key), ec);
}

Result<> with_database_lock(store::Database& database, const store::PetId& pet, std::string_view action_key,
                            std::string_view zip_url) {
  // A URL made only of spaces reaches the store as an empty string.
  return database.with_connection([&](store::Connection& connection) {
    return store::set_pet_action_playable_zip_url(connection, pet, action_key, std::string(trim(zip_url)));
  });
}

void recover_pet_folder(const std::filesystem::path& pet_folder) {
  std::error_code ec;
  if (std::filesystem::symlink_status(pet_folder, ec).type() != std::filesystem::file_type::directory) return;
  std::filesystem::directory_iterator it(pet_folder, ec);
  if (ec) return;
  // Paths are collected first because the loops below rename and delete entries, which a directory
  // iteration still under way may or may not notice.
  std::vector<std::filesystem::path> backups, uploads;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (name.starts_with(clip_files::kPreviousPrefix)) backups.push_back(it->path());
    else if (name.starts_with(clip_files::kUploadPrefix)) uploads.push_back(it->path());
  }
  for (const auto& backup : backups) {
    std::error_code status_ec;
    const bool real_folder =
        std::filesystem::symlink_status(backup, status_ec).type() == std::filesystem::file_type::directory;
    if (real_folder) {
      // A backup goes back only when nothing stands under its key, as after a crash between the
      // two renames. If the target exists, the backup is surplus and is removed.
      if (auto key = backup_clip_key(backup); key && !clip_files::entry_exists(pet_folder / *key)) {
        std::error_code renamed;
        std::filesystem::rename(backup, pet_folder / *key, renamed);
        if (!renamed) continue;
      }
    }
    (void)clip_files::remove_no_follow(backup);
  }
  for (const auto& upload : uploads) (void)clip_files::remove_no_follow(upload);
  clip_files::sync_folder(pet_folder);
}

// Recovery does not take local_clips_lock, so it must not overlap an install: it could remove a
// backup that install still needs. Entries that are links or plain files are passed over by
// recover_pet_folder.
void recover_interrupted_installs(const std::filesystem::path& pets_dir) {
  std::error_code ec;
  if (std::filesystem::symlink_status(pets_dir, ec).type() != std::filesystem::file_type::directory) return;
  std::filesystem::directory_iterator it(pets_dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    recover_pet_folder(it->path());
  }
}

}  // namespace quillow::local_clips
