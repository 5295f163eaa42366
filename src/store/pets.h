#pragma once

#include <store/database.h>
#include <store/pet_id.h>

#include <core/json.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::store {

// Status sets of the `pet` row, as SQL lists.
inline constexpr std::string_view kActiveStatuses = "('adopted', 'installed', 'installing')";
inline constexpr std::string_view kInstalledStatuses = "('installed', 'installing')";

struct DesktopPetListPose {
  std::string pose_key;
  std::string raw_image_url;
  std::optional<std::string> transparent_url;
  bool operator==(const DesktopPetListPose&) const = default;
};

// The `desktop` object of a pet row's `pet_config` document.
struct PetDesktopConfig {
  std::vector<DesktopPetListPose> poses;
  std::optional<std::string> source;  // "pet-list" or "account"
  std::optional<std::string> package_version;
  std::optional<std::string> manifest_path;
  std::optional<std::string> avatar_path;
  std::optional<std::string> install_error;
  bool operator==(const PetDesktopConfig&) const = default;
};

// A pet installed from the account.
struct PetRecordInput {
  PetId id;
  std::string name;
  std::optional<std::string> avatar_path;  // full path of the avatar just written
  std::optional<std::string> species;
};

// The pets folder, created with its parents. Fails when the roaming folder
// cannot be resolved or the folder cannot be created: there is no fallback
// to the working directory.
Result<std::filesystem::path> pets_root(const App& app);

// A pet's folder in the pets folder (not created).
Result<std::filesystem::path> pets_dir_path(const App& app, const PetId& id);

// Deletes the ".zip-" and ".extract-" leftovers directly inside a pet
// folder. Never fails.
void remove_staging_leftovers(const std::filesystem::path& folder);

// The ids of the adopted, installed and installing pets, newest first, then
// by id. Takes the database lock.
Result<std::vector<std::string>> list_active_pet_ids(Database& database);

// Whether a row exists, whatever its status. On a connection whose lock the
// caller holds.
Result<bool> pet_exists(Connection& connection, const PetId& id);

// Whether the pet is 'installed' or 'installing'; every failure reads as
// false. Takes the database lock.
bool is_pet_installed(Database& database, std::string_view id);

inline constexpr std::string_view kNotAdopted = "Adopt this pet before using it on the desktop.";

// The check that a pet may appear on the desktop: "Invalid pet id" (empty)
// or `kNotAdopted` (no row). Takes the database lock.
Result<> require_adopted_pet(Database& database, std::string_view id);

// true when the pet's row is active. Takes the database lock.
Result<bool> read_pet_status(Database& database, std::string_view id);

// Never fails: a missing, unreadable or malformed document gives the empty
// configuration.
PetDesktopConfig read_desktop_config(const std::optional<std::string>& pet_config);

// Sets the six `desktop` members in the document and keeps every other
// member; compact JSON with keys in byte order.
Result<std::string> merge_desktop_config(const std::optional<std::string>& pet_config, const PetDesktopConfig& config);

// The profile fields the user changed in the profile editor, kept in
// `pet_config` under "profileEdits" (the names of those fields). The pet
// lists fill only the fields not marked.
struct ProfileEdits {
  bool species = false;
  bool breed = false;
  bool sex = false;
  bool operator==(const ProfileEdits&) const = default;
};
// Never fails: no document or no marks give no marks.
ProfileEdits read_profile_edits(const std::optional<std::string>& pet_config);
// Sets the marks in the document and keeps every other member.
Result<std::string> merge_profile_edits(const std::optional<std::string>& pet_config, const ProfileEdits& edits);

// The account a private pet was adopted under, kept in `pet_config` under
// "ownerUserId"; none for every other pet.
std::optional<std::string> read_pet_owner(const std::optional<std::string>& pet_config);
Result<std::string> merge_pet_owner(const std::optional<std::string>& pet_config, const std::string& owner);
// Marks the row with its owner, keeping every other member. On a
// connection whose lock the caller holds.
Result<> set_pet_owner(Connection& connection, const PetId& id, const std::string& owner);
// A row's `pet_config` text; none without a row or a document. On a
// connection whose lock the caller holds.
Result<std::optional<std::string>> read_pet_config(Connection& connection, std::string_view id);

// Inserts or updates the row of a pet installed from the account (status
// 'installed', source "account") and resets its runtime row. Takes the
// database lock.
Result<> upsert_pet_record(Database& database, const PetRecordInput& record);

Json to_json(const DesktopPetListPose& pose);
Json poses_json(const std::vector<DesktopPetListPose>& poses);

}  // namespace quillow::store
