#include <local_clips/deletion.h>

#include <local_clips/file_util.h>
#include <local_clips/install.h>
#include <local_clips/layout.h>
#include <local_clips/lifecycle_hooks.h>

#include <core/text.h>
#include <store/pet_actions.h>
#include <store/pets.h>

namespace quillow::local_clips {

namespace {

Result<> remove_clip_files(const App& app, std::string_view pet_id, std::string_view clip_key) {
  std::lock_guard hold(local_clips_lock());
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  auto folder = store::pets_dir_path(app, *pet);
  if (!folder) return std::unexpected(folder.error());
  if (auto sources = remove_action_sources(*folder, clip_key); !sources) return sources;
  std::error_code ec;
  const auto clip = clip_folder_path(*folder, clip_key);
  const auto clip_type = std::filesystem::symlink_status(clip, ec).type();
  // A file of the clip's name is not a clip and stays; a link goes as a link.
  if (clip_type == std::filesystem::file_type::directory || clip_type == std::filesystem::file_type::symlink) {
    if (auto removed = remove_no_follow(clip); !removed) return removed;
  }
  const auto raw = raw_video_path(*folder, clip_key);
  const auto raw_type = std::filesystem::symlink_status(raw, ec).type();
  if (raw_type == std::filesystem::file_type::regular || raw_type == std::filesystem::file_type::symlink) {
    std::filesystem::remove(raw, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(file_error(raw, ec));
  }
  return {};
}

// Without the action lifecycle: the row's reset alone, then the files.
Result<> reset_row_and_remove(App& app, std::string_view pet_id, std::string_view clip_key) {
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  auto reset = store::database_state(app).with_connection([&](store::Connection& connection) -> Result<> {
    return store::transaction(connection, [&]() -> Result<> {
      if (auto ensured = store::ensure_pet_action_row(connection, *pet, clip_key); !ensured) return ensured;
      SQLite::Statement clear(connection, "UPDATE pet_action SET task_id = NULL, raw_url = NULL, playable_path = NULL, "
                                          "updated_at_ms = ?3 WHERE pet_id = ?1 AND action_key = ?2");
      clear.bind(1, pet->str());
      clear.bind(2, std::string(clip_key));
      clear.bind(3, static_cast<std::int64_t>(store::now_ms()));
      clear.exec();
      return {};
    });
  });
  if (!reset) return reset;
  return remove_clip_files(app, pet_id, clip_key);
}

}  // namespace

Result<> delete_local_action_clip(App& app, std::string_view pet_id, std::string_view clip_key) {
  if (!store::is_valid_action_key(clip_key) || trim(clip_key) != clip_key) {
    return std::unexpected(std::string("Invalid action clip."));
  }
  // Rows, states and folders all see the canonical id.
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  const std::string canonical = pet->str();
  if (const auto* hooks = lifecycle_hooks(app); hooks && hooks->reset_action) {
    return hooks->reset_action(app, canonical, std::string(clip_key),
                               [&app, &canonical, clip_key] { return remove_clip_files(app, canonical, clip_key); });
  }
  return reset_row_and_remove(app, canonical, clip_key);
}

Result<> delete_local_pet_action(App& app, std::string_view pet_id, std::string_view clip_key) {
  const auto pet = trim(pet_id);
  const auto key = trim(clip_key);
  if (auto adopted = store::require_adopted_pet(store::database_state(app), pet); !adopted) return adopted;
  return delete_local_action_clip(app, pet, key);
}

}  // namespace quillow::local_clips
