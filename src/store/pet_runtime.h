#pragma once

#include <store/database.h>
#include <store/pet_id.h>
#include <store/pets.h>

#include <core/json.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::store {

// Sprite geometry of a pet's runtime row (logical pixels; the anchor is a
// fraction of the sprite). The member defaults are the row's defaults.
struct PetGeometry {
  double default_x = 120, default_y = 120;
  double anchor_x = 0.5, anchor_y = 1;
  double hitbox_x = 0, hitbox_y = 0, hitbox_width = 256, hitbox_height = 256;
};

// What the pet view reads for a pet.
struct PetRuntimeConfig {
  std::string pet_id;  // as asked for
  std::string name;
  std::optional<std::string> species, breed, sex;
  std::string thumbnail;  // empty, a file name in the pet folder, or a full path
  std::optional<std::string> avatar_url;
  std::int64_t created_at_ms = 0;
  PetGeometry geometry;
  std::optional<Json> sleep_symbol_area;
};

// A pet as the pets list and the profile commands return it.
struct InstalledPet {
  std::string pet_id;
  std::vector<DesktopPetListPose> poses;
  std::string name;
  std::string thumbnail;
  std::optional<std::string> avatar_url;
  std::int64_t created_at_ms = 0;
  std::optional<std::string> assets_base_url;  // the pet folder a file-name thumbnail is relative to
  std::optional<std::string> species, breed, sex;
};

struct AvatarImage {
  std::string extension;  // "png", "jpg" or "webp"
  std::vector<std::uint8_t> bytes;
};

inline constexpr std::size_t kMaxAvatarBytes = 5 * 1024 * 1024;

// Writes the default runtime row, replacing one written before. On a
// connection whose lock the caller holds.
Result<> upsert_pet_runtime(Connection& connection, const PetId& id);

// The active pet's row and runtime row, "Pet <id> is not available locally"
// otherwise. Takes the database lock for the whole read, file checks
// included.
Result<PetRuntimeConfig> load_pet_runtime_config(const App& app, Database& database, std::string_view id);

// Takes the database lock more than once: not with the lock held.
Result<InstalledPet> load_installed_pet(const App& app, Database& database, std::string_view id);

Json to_json(const PetRuntimeConfig& config);
Json to_json(const InstalledPet& pet);

// A "data:image/png|jpeg|webp;base64," URL of 1 byte to 5 MiB; nothing for
// anything else.
std::optional<AvatarImage> parse_avatar_data_url(std::string_view url);

// Creates or replaces the file (a hidden file beside it, then a rename).
Result<> write_avatar_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

std::string avatar_path_text(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace quillow::store
