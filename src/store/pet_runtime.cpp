/*
 * Writes a pet's runtime row and assembles what the pet view and the pets list receive. Loading
 * combines the active pet row, its optional runtime row and the files on disk that decide the
 * thumbnail. The installed form builds on that result and adds the pet folder and the poses,
 * taking the database lock again for its further queries. The JSON conversions shape both results
 * for output, and the avatar helpers decode a data URL and write image bytes to a file.
 */
#include <store/pet_runtime.h>

#include <store/sqlite.h>

#include <core/crypto.h>
#include <core/json_optional.h>
#include <core/text.h>
#include <platform/atomic_file.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace quillow::store {

Result<> upsert_pet_runtime(Connection& connection, const PetId& id) {
  return sql_guard([&]() -> Result<> {
    // The values are the member defaults of PetGeometry, so a default changed there reaches an
    // existing row only at its next upsert.
    const PetGeometry d;
    SQLite::Statement upsert(
        connection,
        "INSERT INTO pet_runtime (pet_id, default_position_x, default_position_y, anchor_x, anchor_y, "
        "hitbox_x, hitbox_y, hitbox_width, hitbox_height, sleep_symbol_area, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
        "ON CONFLICT(pet_id) DO UPDATE SET default_position_x = excluded.default_position_x, "
        "default_position_y = excluded.default_position_y, anchor_x = excluded.anchor_x, "
        "anchor_y = excluded.anchor_y, hitbox_x = excluded.hitbox_x, hitbox_y = excluded.hitbox_y, "
        "hitbox_width = excluded.hitbox_width, hitbox_height = excluded.hitbox_height, "
        "sleep_symbol_area = excluded.sleep_symbol_area, updated_at_ms = excluded.updated_at_ms");
    upsert.bind(1, id.str());
    const std::array values{d.default_x, d.default_y, d.anchor_x,     d.anchor_y,
                            d.hitbox_x,  d.hitbox_y,  d.hitbox_width, d.hitbox_height};
    // Parameter 1 is the id, so values[0] goes to ?2 and values[7] to ?9. The array must keep the
    // order of the column list.
    for (std::size_t i = 0; i < values.size(); ++i) upsert.bind(static_cast<int>(i) + 2, values[i]);
    // This is the JSON text null, not an SQL NULL; load_pet_runtime_config parses it and ends with
    // no sleep symbol area.
    upsert.bind(10, std::string("null"));
    upsert.bind(11, static_cast<std::int64_t>(now_ms()));
    upsert.exec();
    return {};
  });
}

namespace {

// With the error_code overload a path that cannot be examined counts as no file instead of
// throwing.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Compares whole path components, so /pets/ab does not lie inside /pets/a. It works on the path
// text alone and looks nothing up on disk.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// Picks the thumbnail in order: the configured avatar if that file exists, a file with one of the
// three usual names, then another "avatar." file in the folder. Empty means none was found.
// Without a folder only the configured avatar can be used, and it is given as a full path.
std::string thumbnail_for(const PetDesktopConfig& config, const std::optional<std::filesystem::path>& folder) {
  if (config.avatar_path && !config.avatar_path->empty() && is_file(*config.avatar_path)) {
    std::filesystem::path avatar(*config.avatar_path);
    if (folder && lies_inside(avatar, *folder) && avatar.has_filename()) return avatar.filename().string();
    return avatar.string();
  }
  if (!folder) return {};
  // The order decides when several exist: png before jpg before webp.
  for (const char* name : {"avatar.png", "avatar.jpg", "avatar.webp"}) {
    if (is_file(*folder / name)) return name;
  }
  std::error_code ec;
  // Covers other endings, such as avatar.gif. Directory order is unspecified, so with several such
  // files any of them may be chosen. A folder that does not exist sets ec and gives the empty
  // result.
  std::filesystem::directory_iterator it(*folder, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    if (name.starts_with("avatar.") && is_file(it->path())) return name;
  }
  return {};
}

// Blank text becomes none, which keeps a blank avatar URL out of the JSON.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string not_available(std::string_view id) { return fmt::format("Pet {} is not available locally", id); }

}  // namespace

Result<PetRuntimeConfig> load_pet_runtime_config(const App& app, Database& database, std::string_view id) {
  auto pet = PetId::parse(id);
  // No active row holds an id that is no UUID.
  if (!pet) return std::unexpected(not_available(id));
  return database.with_connection([&](Connection& connection) -> Result<PetRuntimeConfig> {
    PetRuntimeConfig config;
    // The caller's spelling is returned while the queries bind the canonical text: an id asked for
    // in upper case comes back in upper case.
    config.pet_id = std::string(id);
    PetDesktopConfig desktop;
    {
      SQLite::Statement query(connection, fmt::format("SELECT name, species, breed, sex, avatar_url, pet_config, "
                                                      "created_at FROM pet WHERE id = ?1 AND status IN {}",
                                                      kActiveStatuses));
      query.bind(1, pet->str());
      if (!query.executeStep()) return std::unexpected(not_available(id));
      config.name = column_text(query, 0);
      config.species = column_optional_text(query, 1);
      config.breed = column_optional_text(query, 2);
      config.sex = column_optional_text(query, 3);
      config.avatar_url = trimmed_or_none(column_optional_text(query, 4));
      desktop = read_desktop_config(column_optional_text(query, 5));
      config.created_at_ms = column_integer(query, 6);
    }
    {
      SQLite::Statement query(connection,
                              "SELECT default_position_x, default_position_y, anchor_x, anchor_y, hitbox_x, hitbox_y, "
                              "hitbox_width, hitbox_height, sleep_symbol_area FROM pet_runtime WHERE pet_id = ?1");
      query.bind(1, pet->str());
      // A pet without a runtime row is no error; it keeps the PetGeometry defaults and no sleep
      // symbol area.
      if (query.executeStep()) {
        auto& g = config.geometry;
        // The pointers follow the SELECT list, column 0 to default_x and column 7 to
        // hitbox_height. A change to one order needs the same change in the other.
        double* fields[] = {&g.default_x, &g.default_y, &g.anchor_x,     &g.anchor_y,
                            &g.hitbox_x,  &g.hitbox_y,  &g.hitbox_width, &g.hitbox_height};
        for (int i = 0; i < 8; ++i) *fields[i] = column_real(query, i);
        if (auto area = column_optional_text(query, 8)) {
          try {
            config.sleep_symbol_area = Json::parse(*area);
          } catch (const Json::parse_error& e) {
            // Broken JSON in this column fails the whole load, whereas a broken desktop
            // configuration merely reads as empty.
            return std::unexpected(std::string(e.what()));
          }
          if (config.sleep_symbol_area->is_null()) config.sleep_symbol_area.reset();
        }
      }
    }
    // A failure to get the pets folder is not reported here; the thumbnail then depends on the
    // configured avatar alone.
    auto folder = pets_dir_path(app, *pet);
    config.thumbnail = thumbnail_for(desktop, folder ? std::optional(*folder) : std::nullopt);
    return config;
  });
}

Result<InstalledPet> load_installed_pet(const App& app, Database& database, std::string_view id) {
  auto config = load_pet_runtime_config(app, database, id);
  if (!config) return std::unexpected(config.error());
  // load_pet_runtime_config accepted the id, so it parses.
  auto pet = PetId::parse(id);
  // Positional initialisation: the values must stay in the declared order of InstalledPet. The
  // poses and the assets folder start empty and are filled in below.
  InstalledPet installed{config->pet_id,        {},           config->name,    config->thumbnail, config->avatar_url,
                         config->created_at_ms, std::nullopt, config->species, config->breed,     config->sex};
  if (auto folder = pets_dir_path(app, *pet)) {
    std::error_code ec;
    // A pet with an installed status gets its folder reported even if the directory is absent.
    // Another active pet gets it only with a thumbnail and an existing directory.
    bool keep = is_pet_installed(database, id) ||
                (!trim(config->thumbnail).empty() && std::filesystem::is_directory(*folder, ec));
    if (keep) installed.assets_base_url = folder->string();
  }
  // The lock was released after the first read, so the configuration is fetched again, this time
  // without a status condition.
  auto poses = database.with_connection([&](Connection& connection) -> Result<std::vector<DesktopPetListPose>> {
    SQLite::Statement query(connection, "SELECT pet_config FROM pet WHERE id = ?1");
    query.bind(1, pet->str());
    expect_row(query);
    return read_desktop_config(column_optional_text(query, 0)).poses;
  });
  if (!poses) return std::unexpected(poses.error());
  installed.poses = std::move(*poses);
  return installed;
}

Json to_json(const PetRuntimeConfig& config) {
  const auto& g = config.geometry;
  Json json = Json::object();
  json["petId"] = config.pet_id;
  json["name"] = config.name;
  json["species"] = optional_json(config.species);
  json["breed"] = optional_json(config.breed);
  json["sex"] = optional_json(config.sex);
  json["thumbnail"] = config.thumbnail;
  // The key is left out when there is no URL, while an absent sleepSymbolArea is written as null.
  if (config.avatar_url) json["avatarUrl"] = *config.avatar_url;
  json["createdAtMs"] = config.created_at_ms;
  json["defaultPosition"] = {{"x", g.default_x}, {"y", g.default_y}};
  Json sprite = Json::object();
  sprite["anchor"] = {{"x", g.anchor_x}, {"y", g.anchor_y}};
  sprite["hitbox"] = {{"x", g.hitbox_x}, {"y", g.hitbox_y}, {"width", g.hitbox_width}, {"height", g.hitbox_height}};
  json["sprite"] = std::move(sprite);
  json["sleepSymbolArea"] = config.sleep_symbol_area ? Json(*config.sleep_symbol_area) : Json(nullptr);
  return json;
}

Json to_json(const InstalledPet& pet) {
  Json json = Json::object();
  json["petId"] = pet.pet_id;
  json["poses"] = poses_json(pet.poses);
  json["name"] = pet.name;
  json["thumbnail"] = pet.thumbnail;
  if (pet.avatar_url) json["avatarUrl"] = *pet.avatar_url;
  json["createdAtMs"] = pet.created_at_ms;
  json["assetsBaseUrl"] = optional_json(pet.assets_base_url);
  json["species"] = optional_json(pet.species);
  json["breed"] = optional_json(pet.breed);
  json["sex"] = optional_json(pet.sex);
  return json;
}

// For "data:image/png;base64,AAAA" the marker is at 14, the media type is the 9 characters after
// "data:", and the payload starts at 14 + 8 = 22.
std::optional<AvatarImage> parse_avatar_data_url(std::string_view url) {
  constexpr std::string_view marker = ";base64,";
  auto at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto head = url.substr(0, at);
  if (!head.starts_with("data:")) return std::nullopt;
  auto media = head.substr(5);
  std::string extension;
  // The match is exact: upper case or an added parameter, as in "image/png;charset=x", gives
  // nothing.
  if (media == "image/png") extension = "png";
  else if (media == "image/jpeg") extension = "jpg";
  else if (media == "image/webp") extension = "webp";
  else return std::nullopt;
  auto bytes = base64_decode(url.substr(at + marker.size()));
  // The limit applies to the decoded bytes: 5242880 are accepted, one more is refused.
  if (!bytes || bytes->empty() || bytes->size() > kMaxAvatarBytes) return std::nullopt;
  return AvatarImage{std::move(extension), std::move(*bytes)};
}

// The view carries its length, so zero bytes inside the image do not cut the file short.
Result<> write_avatar_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return platform::write_file_atomically(path,
                                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string avatar_path_text(const std::filesystem::path& folder, std::string_view file_name) {
  return (folder / file_name).string();
}

}  // namespace quillow::store
