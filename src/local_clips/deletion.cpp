#include <local_clips/deletion.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <local_clips/install.h>
#include <local_clips/lifecycle_hooks.h>

#include <core/text.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <optional>
#include <vector>

namespace quillow::local_clips {

namespace fs = std::filesystem;

namespace {

// Where each of the action's entries goes inside the staging folder.
constexpr std::string_view kStagedClip = "clip";
constexpr std::string_view kStagedRaw = "raw.mp4";
constexpr std::string_view kStagedSources = "sources";

struct Entry {
  fs::path original;
  std::string_view staged;
};

fs::file_type type_of(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

// The action's entries that a deletion removes. A file named like the clip
// folder, or a folder named like the raw video, is not the action's and
// stays; links go as links, never followed.
std::vector<Entry> action_entries(const fs::path& pet_folder, std::string_view clip_key) {
  using T = fs::file_type;
  std::vector<Entry> entries;
  const auto clip = clip_files::clip_folder_path(pet_folder, clip_key);
  if (const auto t = type_of(clip); t == T::directory || t == T::symlink) entries.push_back({clip, kStagedClip});
  const auto raw = clip_files::raw_video_path(pet_folder, clip_key);
  if (const auto t = type_of(raw); t == T::regular || t == T::symlink) entries.push_back({raw, kStagedRaw});
  const auto sources = clip_files::action_sources_path(pet_folder, clip_key);
  if (const auto t = type_of(sources); t != T::not_found && t != T::none) entries.push_back({sources, kStagedSources});
  return entries;
}

// Moves each entry into the staging folder, one rename each, skipping those
// already there. Gives the first failure with the entry's own path.
Result<> move_into(const fs::path& staging, const std::vector<Entry>& entries, std::vector<Entry>* moved) {
  for (const auto& entry : entries) {
    const auto target = staging / std::string(entry.staged);
    if (clip_files::entry_exists(target)) continue;
    std::error_code ec;
    fs::rename(entry.original, target, ec);
    if (ec) return std::unexpected(file_error(entry.original, ec));
    if (moved) moved->push_back(entry);
  }
  return {};
}

// One deletion's files: set aside under ".delete-<key>-<UUID>", then put
// back or removed. Each step holds the local clips lock.
class StagedFiles {
 public:
  StagedFiles(fs::path pet_folder, std::string clip_key)
      : pet_folder_(std::move(pet_folder)), clip_key_(std::move(clip_key)) {}

  Result<> set_aside() {
    std::lock_guard hold(local_clips_lock());
    const auto entries = action_entries(pet_folder_, clip_key_);
    if (entries.empty()) return {};
    const auto staging = clip_files::new_deletion_staging_path(pet_folder_, clip_key_);
    std::error_code ec;
    fs::create_directory(staging, ec);
    if (ec) return std::unexpected(file_error(clip_files::clip_folder_path(pet_folder_, clip_key_), ec));
    staging_ = staging;
    if (auto moved = move_into(staging, entries, &moved_); !moved) {
      put_back_locked();
      return moved;
    }
    clip_files::sync_folder(pet_folder_);
    return {};
  }

  void put_back() {
    std::lock_guard hold(local_clips_lock());
    put_back_locked();
  }

  Result<> remove() {
    if (!staging_) return {};
    std::lock_guard hold(local_clips_lock());
    std::error_code ec;
    fs::remove_all(*staging_, ec);
    // The user knows the clip, not the staging folder it went through.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(file_error(clip_files::clip_folder_path(pet_folder_, clip_key_), ec));
    }
    return {};
  }

 private:
  void put_back_locked() {
    if (!staging_) return;
    for (const auto& entry : moved_) {
      std::error_code ec;
      fs::rename(*staging_ / std::string(entry.staged), entry.original, ec);
    }
    moved_.clear();
    std::error_code ec;
    fs::remove(*staging_, ec);  // only when empty
    staging_.reset();
  }

  fs::path pet_folder_;
  std::string clip_key_;
  std::optional<fs::path> staging_;
  std::vector<Entry> moved_;
};

Result<> reset_row(store::Connection& connection, const store::PetId& pet, std::string_view clip_key) {
  return store::transaction(connection,
                            [&]() { return store::clear_pet_action_clip(connection, pet.str(), clip_key); });
}

// The key a staging folder name carries, when it names one.
std::optional<std::string> staged_clip_key(std::string_view name) {
  if (!name.starts_with(clip_files::kDeletePrefix)) return std::nullopt;
  const auto rest = name.substr(clip_files::kDeletePrefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto key = store::ActionKey::exact(rest.substr(0, dash));
  if (!key) return std::nullopt;
  return key->str();
}

void finish_deletions_in(const fs::path& pet_folder, const store::PetId& pet, store::Database& database) {
  std::vector<fs::path> staged;
  std::error_code ec;
  for (fs::directory_iterator it(pet_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(clip_files::kDeletePrefix)) staged.push_back(it->path());
  }
  for (const auto& staging : staged) {
    const auto key = staged_clip_key(staging.filename().string());
    if (key && type_of(staging) == fs::file_type::directory) {
      // The deletion was decided when its folder was made: what it had not
      // moved yet goes too, and the row forgets the clip.
      if (!move_into(staging, action_entries(pet_folder, *key), nullptr)) continue;
      auto reset = database.with_connection([&](store::Connection& c) { return reset_row(c, pet, *key); });
      if (!reset) continue;  // the next start tries again
    }
    (void)clip_files::remove_no_follow(staging);
  }
  clip_files::sync_folder(pet_folder);
}

}  // namespace

Result<> delete_local_action_clip(App& app, std::string_view pet_id, const store::ActionKey& clip_key) {
  // Rows, states and folders all see the canonical id.
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  auto folder = store::pets_dir_path(app, *pet);
  if (!folder) return std::unexpected(folder.error());
  StagedFiles files(*folder, clip_key.str());
  return lifecycle_hooks(app).reset_action(app, pet->str(), clip_key.str(),
                                           {.set_aside = [&] { return files.set_aside(); },
                                            .put_back = [&] { files.put_back(); },
                                            .remove = [&] { return files.remove(); }});
}

Result<> delete_local_pet_action(App& app, std::string_view pet_id, std::string_view clip_key) {
  const auto pet = trim(pet_id);
  if (auto adopted = store::require_adopted_pet(store::database_state(app), pet); !adopted) return adopted;
  auto key = store::ActionKey::parse(clip_key);
  if (!key) return std::unexpected(std::string("Invalid action clip."));
  return delete_local_action_clip(app, pet, *key);
}

void finish_interrupted_deletions(const fs::path& pets_dir, store::Database& database) {
  if (type_of(pets_dir) != fs::file_type::directory) return;
  std::error_code ec;
  for (fs::directory_iterator it(pets_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto pet = store::PetId::parse(it->path().filename().string());
    if (!pet || pet->str() != it->path().filename().string()) continue;
    if (type_of(it->path()) == fs::file_type::directory) finish_deletions_in(it->path(), *pet, database);
  }
}

}  // namespace quillow::local_clips
