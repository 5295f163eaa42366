#pragma once

#include <store/action_key.h>
#include <store/database.h>
#include <store/pet_id.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::store {

// Action keys of outside data (lists, rows, folder names). Every test trims
// white space once before it compares; commands read an `ActionKey` instead.
bool is_builtin_action_key(std::string_view key);  // the ten built-in keys
bool is_list_action_key(std::string_view key);     // the eight catalog keys
// 1 to 64 bytes: a lower-case ASCII letter, then letters, digits or "_";
// never a built-in key.
bool is_custom_action_key(std::string_view key);
bool is_valid_action_key(std::string_view key);

// Row operations on `pet_action`. They run on a connection whose lock the
// caller holds, possibly inside its transaction, and take no lock. A key
// that is not valid fails with "Invalid action key: " and the key.
Result<bool> pet_action_exists(Connection& connection, const PetId& pet, std::string_view key);

// Present, non-empty arguments replace the stored paths; absent or empty
// ones keep them. `created_at_ms`, `task_id` and `playable_zip_url` stay.
Result<> upsert_pet_action_paths(Connection& connection, const PetId& pet, std::string_view key,
                                 const std::optional<std::string>& raw_url,
                                 const std::optional<std::string>& playable_path);

// Inserts an empty row, or only touches `updated_at_ms` of an existing one.
Result<> ensure_pet_action_row(Connection& connection, const PetId& pet, std::string_view key);

// Stores the trimmed URL; an absent or blank one clears the column.
Result<> set_pet_action_playable_zip_url(Connection& connection, const PetId& pet, std::string_view key,
                                         const std::optional<std::string>& url);

// A stored clip path is loadable only as
// <pets folder>/<the row's pet id>/<the row's action key>/manifest.json and
// only when that clip checks out. A path anywhere else is never read.
bool is_loadable_playable_path(const std::filesystem::path& pets_dir, std::string_view pet_id,
                               std::string_view action_key, std::string_view path);

// What a stored action row says, for the recovery of action states: the
// playable path only when it is loadable.
struct StoredAction {
  std::string pet_id;
  std::string action_key;
  std::optional<std::string> raw_url;
  std::optional<std::string> playable_path;
  std::optional<std::string> task_id;
};

// The rows of one pet, or of all pets, ordered by pet id then action key.
Result<std::vector<StoredAction>> read_pet_action_rows(Connection& connection, const std::filesystem::path& pets_dir,
                                                       const std::optional<PetId>& pet);

struct PlayablePathRow {
  std::string pet_id;
  std::string action_key;
  std::string playable_path;
};

// Clears every blank or unloadable `playable_path` in one transaction; no
// other column changes, `updated_at_ms` included.
Result<> clear_stale_playable_paths(Connection& connection, const std::filesystem::path& pets_dir);

}  // namespace quillow::store
