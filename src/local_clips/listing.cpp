/*
 * Answers the listing commands by comparing a pet's folder on disk with the playable paths in its
 * database rows. The scans turn clip folders and raw videos into sorted vectors.
 * list_local_action_clips takes such a scan, records the clips the database does not know yet,
 * tells the action lifecycle through its registered hook, and returns those that end up
 * registered. The source list reads disk alone, while the single-clip lookup starts from the
 * stored path and reads the manifest once that path passes its check. The clip lock and the
 * database lock are taken one after the other, not nested.
 */
#include <local_clips/listing.h>

#include <clip_files/layout.h>
#include <local_clips/install.h>
#include <local_clips/lifecycle_hooks.h>

#include <core/native_log.h>
#include <core/text.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace quillow::local_clips {

namespace {

// The keys name folders as they are, so they must need no trimming.
bool is_action_key(std::string_view name) { return store::ActionKey::exact(name).has_value(); }

// Backslash and double quote are the characters escaped, so a"b comes out as "a\"b"; other bytes
// pass through unchanged, which keeps UTF-8 sequences whole.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Parsing comes first, so text that is no pet id gives an error before a path is built from it.
Result<std::filesystem::path> pet_folder_of(const App& app, std::string_view pet_id) {
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  return store::pets_dir_path(app, *pet);
}

}  // namespace

const ActionLifecycleHooks& lifecycle_hooks(const App& app) { return app.state().get<ActionLifecycleHooks>(); }

const PetLibraryHooks& pet_library_hooks(const App& app) { return app.state().get<PetLibraryHooks>(); }

// Takes no lock itself; list_local_action_clips holds local_clips_lock() around the call. An error
// on opening gives an empty list, while one met when stepping on ends the loop and keeps the clips
// found so far.
std::vector<clip_files::LocalActionClip> scan_clip_folders(const std::filesystem::path& pet_folder) {
  std::vector<clip_files::LocalActionClip> clips;
  std::error_code ec;
  std::filesystem::directory_iterator it(pet_folder, ec);
  if (ec) return clips;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    // The dot test passes over working names such as ".sources", ".previous-" and ".upload-",
    // which share the pet folder with the clips.
    if (name.starts_with('.') || !is_action_key(name)) continue;
    // A linked folder is never a clip: deleting it would reach outside.
    std::error_code status_ec;
    // symlink_status looks at the link itself, not its target. A failed look-up gives a type other
    // than directory, so that entry is skipped too.
    if (std::filesystem::symlink_status(it->path(), status_ec).type() != std::filesystem::file_type::directory)
      continue;
    if (auto clip = clip_files::read_clip_manifest(pet_folder, it->path(), name)) clips.push_back(std::move(*clip));
  }
  // A directory iterator promises no order; sorting makes the answer and the log line repeatable.
  std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) { return a.clip_key < b.clip_key; });
  return clips;
}

std::vector<RawVideo> scan_raw_videos(const std::filesystem::path& pet_folder) {
  std::vector<RawVideo> videos;
  std::error_code ec;
  std::filesystem::directory_iterator it(pet_folder, ec);
  if (ec) return videos;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".mp4") continue;
    const auto stem = path.stem().string();
    // The stem becomes JSON text as the clip key, and a file name on disk may hold bytes that are
    // not valid UTF-8, so such names are passed over.
    if (stem.starts_with('.') || !is_valid_utf8(stem) || !is_action_key(stem)) continue;
    std::error_code status_ec;
    // Unlike the clip scan this follows links, so a link to a regular file counts and one whose
    // target is gone does not.
    if (!std::filesystem::is_regular_file(path, status_ec) || status_ec) continue;
    videos.push_back({stem, path});
  }
  std::stable_sort(videos.begin(), videos.end(), [](const auto& a, const auto& b) { return a.clip_key < b.clip_key; });
  return videos;
}

// A clip "wave" with 12 frames, the first being "a.png", prints as ("wave", 12, Some("a.png")). A
// clip without frames prints Some(""), not None.
std::string list_clips_log_line(std::string_view pet_id, const std::vector<clip_files::LocalActionClip>& clips) {
  std::string entries;
  for (const auto& clip : clips) {
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("({}, {}, Some({}))", debug_quoted(clip.clip_key), clip.frames.size(),
                           debug_quoted(clip.frames.empty() ? "" : clip.frames.front()));
  }
  return fmt::format("[native] list-clips pet_id={} count={} clips=[{}]", pet_id, clips.size(), entries);
}

// The id and both folders are resolved first, so a failure there comes before a lock is taken or a
// row is written. A pet folder that cannot be opened is no error: it counts as having no clips.
Result<Json> list_local_action_clips(App& app, std::string_view pet_id) {
  const auto started = std::chrono::steady_clock::now();
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  auto folder = store::pets_dir_path(app, *pet);
  if (!folder) return std::unexpected(folder.error());
  auto pets_dir = app.paths().pets_dir();
  if (!pets_dir) return std::unexpected(pets_dir.error());

  std::vector<clip_files::LocalActionClip> clips;
  {
    // The lock covers just the scan, so the database work that follows does not hold up an
    // installation or deletion.
    std::lock_guard hold(local_clips_lock());
    clips = scan_clip_folders(*folder);
  }
  // The database lock is never held while clip files are read: the
  // registered rows are taken first, and checked after it is released.
  auto& database = store::database_state(app);
  auto rows = database.with_connection(
      [&](store::Connection& connection) -> Result<std::vector<std::pair<std::string, std::string>>> {
        auto stored = store::read_stored_playable_paths(connection, pet->str());
        if (!stored) return std::unexpected(stored.error());
        std::vector<std::pair<std::string, std::string>> found;
        for (auto& row : *stored) found.emplace_back(std::move(row.action_key), std::move(row.playable_path));
        return found;
      });
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> registered;
  for (const auto& [key, path] : *rows) {
    // A row whose stored path fails this check is treated like a missing one: if its clip was
    // found on disk, the path is written anew below.
    if (is_action_key(key) && store::is_loadable_playable_path(*pets_dir, pet->str(), key, path))
      registered.insert(key);
  }

  const auto& hooks = lifecycle_hooks(app);
  for (const auto& clip : clips) {
    // Clips already registered are left alone, so a repeated listing neither rewrites their rows
    // nor calls the hook for them again.
    if (registered.contains(clip.clip_key)) continue;
    auto recorded = database.with_connection([&](store::Connection& connection) -> Result<> {
      // The action's row has to be there before its paths are written, and both steps share one
      // with_connection call.
      if (auto ensured = store::ensure_pet_action_row(connection, *pet, clip.clip_key); !ensured) return ensured;
      return store::upsert_pet_action_paths(connection, *pet, clip.clip_key, std::nullopt, clip.manifest_path);
    });
    // One failed write does not fail the listing. The clip stays out of `registered`, is missing
    // from this answer, and gets another try at the next listing.
    if (!recorded) continue;
    // Stands outside the with_connection call because the hook must be called with no lock held.
    hooks.clip_recorded(app, pet->str(), clip.clip_key, clip.manifest_path);
    registered.insert(clip.clip_key);
  }

  std::vector<clip_files::LocalActionClip> listed;
  for (auto& clip : clips) {
    // Filtering the scan, not the rows, keeps the key order and leaves out rows without a readable
    // clip. With folders a and b, rows b and c, and a failed write for a, the answer is b alone.
    if (registered.contains(clip.clip_key)) listed.push_back(std::move(clip));
  }
  native_log_string(app, list_clips_log_line(pet_id, listed));
  if (debug_enabled()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    debug_line("[quillow]",
               fmt::format("list_local_action_clips pet_id={} count={} ms={}", pet_id, listed.size(), ms.count()));
  }
  Json result = Json::array();
  for (const auto& clip : listed) result.push_back(clip_files::clip_json(clip));
  return result;
}

Result<Json> list_local_action_sources(App& app, std::string_view pet_id) {
  auto folder = pet_folder_of(app, pet_id);
  if (!folder) return std::unexpected(folder.error());
  Json result = Json::array();
  for (const auto& video : scan_raw_videos(*folder)) {
    Json task = nullptr;
    // The video decides whether there is an entry: without a readable clip, or without a usable
    // task id in it, the entry stays and its taskId is null.
    if (auto clip = clip_files::read_clip_manifest_in(*folder, video.clip_key); clip && clip->task_id) {
      // Only a UUID text counts as a task id here, taken as the manifest has it.
      if (trim(*clip->task_id) == *clip->task_id && store::PetId::parse(*clip->task_id)) task = *clip->task_id;
    }
    Json entry = Json::object();
    entry["clipKey"] = video.clip_key;
    entry["rawPath"] = clip_files::path_text(video.path);
    entry["taskId"] = std::move(task);
    result.push_back(std::move(entry));
  }
  return result;
}

// Null means there is no clip to show: a padded key, an id that does not parse, no stored path, a
// path that fails its check, or an unreadable manifest. Errors are kept for a key that does not
// parse and for failures of the folders or the database.
Result<Json> get_local_action_clip(App& app, std::string_view pet_id, std::string_view raw_clip_key) {
  auto key = store::ActionKey::parse(raw_clip_key);
  if (!key) return std::unexpected(std::string("Invalid action clip."));
  // The lookup takes the key as given, and no row holds a padded key.
  if (key->str() != raw_clip_key) return Json(nullptr);
  const std::string& clip_key = key->str();
  auto pets_dir = app.paths().pets_dir();
  if (!pets_dir) return std::unexpected(pets_dir.error());
  // An id that is no UUID has no row.
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return Json(nullptr);
  // The stored path is read under the database lock and checked after it.
  auto stored = store::database_state(app).with_connection([&](store::Connection& connection) {
    return store::read_pet_action_text(connection, pet->str(), clip_key, store::PetActionText::playable_path);
  });
  if (!stored) return std::unexpected(stored.error());
  // Two layers are unwrapped here: the result, checked above, tells of a failed query, and the
  // optional inside it is empty when no path is stored.
  if (!*stored || !store::is_loadable_playable_path(*pets_dir, pet->str(), clip_key, **stored)) return Json(nullptr);
  auto folder = pet_folder_of(app, pet_id);
  if (!folder) return std::unexpected(folder.error());
  auto clip = clip_files::read_clip_manifest_in(*folder, clip_key);
  if (!clip) return Json(nullptr);
  return clip_files::clip_json(*clip);
}

}  // namespace quillow::local_clips
