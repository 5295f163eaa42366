/*
 * Brings a packaged clip from its address into a pet's folder. The bytes are downloaded into
 * memory, written to a staging file, extracted into a staging folder and checked through the
 * manifest there. The swap then happens under the runtime states lock, and afterwards the address
 * is recorded and the staging entries are removed. Results of the pipeline step reports are
 * ignored on the way, so the check under the lock decides whether the clip may still be installed.
 */
#include <action_video_fetch/playable_zip.h>

#include <action_lifecycle/runtime.h>
#include <action_lifecycle/stage_reports.h>
#include <action_video_fetch/download.h>
#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <clip_files/manifest.h>
#include <clip_files/playable_zip.h>
#include <local_clips/install.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <fstream>
#include <span>

namespace quillow::action_video_fetch {

namespace fs = std::filesystem;
using namespace action_lifecycle;

namespace {

// The package's own file name, from its address (the key's name when it has none).
std::string package_file_name(const std::string& url, const std::string& action_key) {
  const auto end = url.find_first_of("?#");
  const auto path = url.substr(0, end);
  const auto slash = path.find_last_of('/');
  const auto scheme = path.find("://");
  if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3) || slash + 1 >= path.size()) {
    return action_key + ".zip";
  }
  return path.substr(slash + 1);
}

}  // namespace

Result<std::string> install_playable_zip_clip(App& app, const std::string& raw_pet_id, const std::string& action_key,
                                              const std::string& attempt_id, const std::string& url, bool standalone) {
  auto& database = store::database_state(app);
  if (auto adopted = store::require_adopted_pet(database, raw_pet_id); !adopted)
    return std::unexpected(adopted.error());
  if (!store::is_valid_action_key(action_key)) return std::unexpected(std::string("Invalid action clip."));
  auto pet = store::PetId::parse(raw_pet_id);
  if (!pet) return std::unexpected("Invalid pet id: " + raw_pet_id);
  // From here on the parsed form of the id is used in reports and lookups, not the raw text.
  const std::string pet_id = pet->str();
  // The attempt id names staging entries: it must be a UUID before it reaches a path.
  if (!is_uuid_text(attempt_id)) return std::unexpected(std::string("Invalid attempt id"));
  // Done before the transfer, so a database error ends the install before anything is downloaded.
  if (auto ensured = database.with_connection(
          [&](store::Connection& connection) { return store::ensure_pet_action_row(connection, *pet, action_key); });
      !ensured) {
    return std::unexpected(ensured.error());
  }
  auto pet_folder = store::pets_dir_path(app, *pet);
  if (!pet_folder) return std::unexpected(pet_folder.error());
  std::error_code ec;
  fs::create_directories(*pet_folder, ec);
  store::remove_staging_leftovers(*pet_folder);
  const auto package = clip_files::zip_staging_path(*pet_folder, attempt_id);
  const auto extraction = clip_files::extract_staging_path(*pet_folder, attempt_id);
  // File errors name the package the user knows, never the staging entries.
  const std::string package_name = package_file_name(url, action_key);
  // A text may name either staging path, so both are rewritten: the extraction folder by the inner
  // call, the package file by the outer one.
  const auto known = [&](std::string text) {
    return clip_files::as_user_knows(clip_files::as_user_knows(std::move(text), extraction, package_name), package,
                                     package_name);
  };

  auto body = download_limited(app, url, kVideoLimit, "Downloaded ZIP is empty or too large.",
                               ProgressTarget{pet_id, action_key, attempt_id});
  if (!body) return std::unexpected(body.error());
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(body->data(), static_cast<std::streamsize>(body->size()));
    // Flushed before the test, so buffered bytes that cannot be written count as a failure too.
    out.flush();
    if (!out) return std::unexpected(package_name + ": write failed");
  }
  const auto step = [&](PipelineStepId id, PipelineStepStatus status, std::optional<std::string> detail) {
    (void)report_pipeline_step(app, pet_id, action_key, attempt_id, id, status, std::move(detail));
  };
  step(PipelineStepId::Download, PipelineStepStatus::Completed, "playable_zip_package");
  step(PipelineStepId::Process, PipelineStepStatus::Running, "validating_playable_zip");
  // Reads the bytes in memory, not the file just written, so the body must stay untouched until
  // this returns.
  auto extracted = clip_files::read_playable_zip(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(body->data()), body->size()), extraction,
      action_key);
  body->clear();
  if (!extracted) return std::unexpected(known(extracted.error()));
  step(PipelineStepId::Process, PipelineStepStatus::Completed, std::nullopt);
  step(PipelineStepId::Install, PipelineStepStatus::Running, "installing_playable_zip");
  // Read for its error alone: a bad manifest ends the install before the lock is taken.
  if (auto clip = clip_files::read_clip_manifest(*pet_folder, *extracted, action_key); !clip) {
    return std::unexpected(known(clip.error()));
  }
  {
    // No action state change can come between this check and the swap.
    auto locked = runtime_states_state(app).lock();
    if (!locked) return std::unexpected(locked.error());
    const auto* entry = find_action_entry(locked->map(), pet_id, action_key);
    if (standalone) {
      // Standalone mode accepts a missing entry, but not a busy phase or an entry that still holds
      // a task id.
      if (entry && (is_busy(entry->phase) || entry->task_id)) {
        return std::unexpected(std::string("Action is already running."));
      }
    } else {
      if (!entry) return std::unexpected(std::string("Action no longer exists"));
      // Both parts are needed: a replaced attempt differs in its id, while one that was stopped
      // can keep the id and differ in phase.
      if (entry->attempt_id != attempt_id ||
          (entry->phase != ActionPhase::downloading && entry->phase != ActionPhase::processing)) {
        return std::unexpected(std::string("Action processing was cancelled."));
      }
    }
    local_clips::ClipInstallRequest request{*pet_folder, action_key, *extracted, &app, *pet, std::nullopt, false};
    if (auto installed = local_clips::install_frame_directory(request); !installed) {
      return std::unexpected(known(installed.error()));
    }
  }
  // The address is recorded only once the swap has succeeded, and after the runtime lock is
  // released.
  if (auto recorded = local_clips::with_database_lock(database, *pet, action_key, url); !recorded) {
    return std::unexpected(recorded.error());
  }
  // Errors land in `ec` and are not looked at: a staging entry that stays behind does not fail an
  // installed clip.
  fs::remove(package, ec);
  fs::remove_all(extraction, ec);
  auto clip = clip_files::read_clip_manifest_in(*pet_folder, action_key);
  if (!clip) return std::unexpected(clip.error());
  return clip->manifest_path;
}

}  // namespace quillow::action_video_fetch
