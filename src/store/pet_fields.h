#pragma once

#include <store/database.h>
#include <store/pet_id.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::store {

// Columns of `pet` rows, on a connection whose lock the caller holds,
// possibly inside its transaction. No row reads as none; an update of a
// missing row changes nothing.

// Every pet id whatever its status, newest first, then by id. Takes the
// database lock.
Result<std::vector<std::string>> list_all_pet_ids(Database& database);

Result<std::optional<std::string>> read_pet_screen_color(Connection& connection, std::string_view pet_id);

// The `pet_config` document of an installed or installing row (of any row:
// `read_pet_config` in pets.h).
Result<std::optional<std::string>> read_installed_pet_config(Connection& connection, std::string_view pet_id);

// Sets the name and `updated_at` (now).
Result<> set_pet_name(Connection& connection, std::string_view pet_id, std::string_view name);

// A pet adopted from the pet list: status 'adopted', not public, created and
// updated now.
struct AdoptedPetRow {
  std::string id;
  std::string name;
  std::string species;
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  std::optional<std::string> avatar_url;
  std::string pet_config;
  std::optional<std::string> default_action_id;
};
Result<> insert_adopted_pet_row(Connection& connection, const AdoptedPetRow& row);

// What the profile editor and the pet lists read of a row.
struct PetProfileRow {
  std::string name;
  std::optional<std::string> species;
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  std::optional<std::string> pet_config;
};
Result<std::optional<PetProfileRow>> read_pet_profile_row(Connection& connection, std::string_view pet_id);

// The profile editor's save; the number of rows changed (0 or 1).
struct PetProfileUpdate {
  std::string name;
  std::string species;
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::string pet_config;
};
Result<int> update_pet_profile_row(Connection& connection, std::string_view pet_id, const PetProfileUpdate& update);

// A pet-list item applied to its row. An absent avatar URL keeps the stored one.
struct PetListUpdate {
  std::string name;
  std::optional<std::string> species;
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  std::optional<std::string> avatar_url;
  std::optional<std::string> default_action_id;
  std::string pet_config;
  std::int64_t updated_at_ms = 0;
};
Result<> update_pet_from_list(Connection& connection, std::string_view pet_id, const PetListUpdate& update);

// Records a local avatar file in the row's `desktop` configuration, keeping
// every other member, and clears `avatar_url`, in one step under the caller's
// lock.
Result<> record_pet_avatar_path(Connection& connection, std::string_view pet_id, const std::string& path);

}  // namespace quillow::store
