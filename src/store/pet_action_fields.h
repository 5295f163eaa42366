#pragma once

#include <store/database.h>
#include <store/pet_actions.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::store {

// Single columns of `pet_action` rows, on a connection whose lock the caller
// holds, possibly inside its transaction. The pet id and key are bound as
// given: the callers have checked them. No row reads as none; an update of a
// missing row changes nothing.

enum class PetActionText { raw_url, playable_path, playable_zip_url, task_id };

// The stored text, untrimmed; NULL reads as none.
Result<std::optional<std::string>> read_pet_action_text(Connection& connection, std::string_view pet_id,
                                                        std::string_view key, PetActionText column);

// The stored video URL trimmed; a blank one reads as none.
Result<std::optional<std::string>> read_pet_action_raw_url(Connection& connection, std::string_view pet_id,
                                                           std::string_view key);

// Whether the stored playable path names a clip that loads (clip files are
// read under the caller's lock).
Result<bool> has_loadable_playable_path(Connection& connection, const std::filesystem::path& pets_dir,
                                        std::string_view pet_id, std::string_view key);

struct PetActionPackageRow {
  std::string action_key;
  std::optional<std::string> playable_zip_url;
  std::optional<std::string> playable_path;
};
// Every row of one pet, untrimmed.
Result<std::vector<PetActionPackageRow>> read_pet_action_packages(Connection& connection, std::string_view pet_id);

// The rows of one pet whose `playable_path` is set, loadable or not.
Result<std::vector<PlayablePathRow>> read_stored_playable_paths(Connection& connection, std::string_view pet_id);

struct StoredTeachRequest {
  std::string pet_id;
  std::string action_key;
  std::string request;  // the JSON text as written
};
// Every row with a teach request, ordered by pet id then action key.
Result<std::vector<StoredTeachRequest>> read_teach_requests(Connection& connection);

// Sets the teach request, or clears it with none.
Result<> set_pet_action_teach_request(Connection& connection, std::string_view pet_id, std::string_view key,
                                      const std::optional<std::string>& request);

// Sets (or with none clears) the task id and `updated_at_ms`.
Result<> record_pet_action_task(Connection& connection, std::string_view pet_id, std::string_view key,
                                const std::optional<std::string>& task_id, std::int64_t updated_at_ms);

// Clears the task id only; `updated_at_ms` stays.
Result<> clear_pet_action_task_id(Connection& connection, std::string_view pet_id, std::string_view key);

// Writes both paths as given, none as NULL; no other column changes.
Result<> write_pet_action_paths(Connection& connection, std::string_view pet_id, std::string_view key,
                                const std::optional<std::string>& raw_url,
                                const std::optional<std::string>& playable_path);

// Clears the task id, both paths and the teach request; `updated_at_ms` is
// now. The row itself and its playable ZIP URL stay.
Result<> clear_pet_action_clip(Connection& connection, std::string_view pet_id, std::string_view key);

}  // namespace quillow::store
