/*
 * Reads and writes pet rows and the JSON document in their pet_config column. That document holds
 * the desktop configuration, the marks of edited profile fields and the owner's user id side by
 * side; each merge parses the stored text, sets its own part and returns the new text with the
 * other members kept. The functions that read parts of the document give an empty result for text
 * they cannot use, whereas the merges return an error, so unreadable text is not replaced. Saving
 * an account's pet combines these steps with the runtime row in one transaction.
 */
#include <store/pets.h>

#include <store/sqlite.h>

#include <core/json_optional.h>
#include <core/json_strict.h>

#include <store/pet_runtime.h>
#include <store/staging.h>

#include <core/text.h>

#include <fmt/format.h>

namespace quillow::store {

// Creates the folder on demand. An existing folder is no error for create_directories, so calling
// this repeatedly is fine and ec stands for a real failure.
Result<std::filesystem::path> pets_root(const App& app) {
  auto dir = app.paths().pets_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir->string(), ec.message()));
  return *dir;
}

// Only the root is created; the pet's own folder may not exist yet. The canonical id is a single
// path component of hex digits and hyphens.
Result<std::filesystem::path> pets_dir_path(const App& app, const PetId& id) {
  auto root = pets_root(app);
  if (!root) return root;
  return *root / id.str();
}

// The result is dropped, so leftovers that cannot be removed do not stop the caller.
void remove_staging_leftovers(const std::filesystem::path& folder) {
  (void)remove_prefixed_children(folder, {".zip-", ".extract-"}, false);
}

Result<std::vector<std::string>> list_active_pet_ids(Database& database) {
  return database.with_connection([](Connection& connection) -> Result<std::vector<std::string>> {
    // The status list is spliced in as SQL text, so it must be a constant and never input. The
    // second sort key gives pets created in the same millisecond a fixed order.
    SQLite::Statement query(connection, fmt::format("SELECT id FROM pet WHERE status IN {}\n"
                                                    "  ORDER BY created_at DESC, id ASC",
                                                    kActiveStatuses));
    std::vector<std::string> ids;
    while (query.executeStep()) ids.push_back(column_text(query, 0));
    return ids;
  });
}

Result<bool> pet_exists(Connection& connection, const PetId& id) {
  return sql_guard([&]() -> Result<bool> {
    SQLite::Statement query(connection, "SELECT 1 FROM pet WHERE id = ?1");
    query.bind(1, id.str());
    // Whether there is a row is the whole answer; its status plays no part.
    return query.executeStep();
  });
}

// An id that is no UUID and a failed query both read as false, so a caller cannot tell them from a
// pet that is not installed.
bool is_pet_installed(Database& database, std::string_view id) {
  auto pet = PetId::parse(id);
  if (!pet) return false;
  auto count = database.with_connection([&](Connection& connection) -> Result<std::int64_t> {
    SQLite::Statement query(connection,
                            fmt::format("SELECT COUNT(*) FROM pet WHERE id = ?1 AND status IN {}", kInstalledStatuses));
    query.bind(1, pet->str());
    // COUNT(*) without grouping gives one row even when nothing matches, with 0 in it.
    expect_row(query);
    return query.getColumn(0).getInt64();
  });
  return count && *count > 0;
}

// Separates three outcomes: blank input is an invalid id, an id without a row gives kNotAdopted,
// and a database failure keeps its own error. A row of any status passes.
Result<> require_adopted_pet(Database& database, std::string_view id) {
  auto trimmed = trim(id);
  if (trimmed.empty()) return std::unexpected(std::string("Invalid pet id"));
  const std::string not_adopted(kNotAdopted);
  // No row holds an id that is no UUID.
  auto pet = PetId::parse(trimmed);
  if (!pet) return std::unexpected(not_adopted);
  auto exists = database.with_connection([&](Connection& connection) { return pet_exists(connection, *pet); });
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(not_adopted);
  return {};
}

Result<bool> read_pet_status(Database& database, std::string_view id) {
  auto checked = require_pet_id(id);
  if (!checked) return std::unexpected(checked.error());
  // The text is already canonical after require_pet_id, so this parse succeeds.
  auto pet = PetId::parse(*checked);
  return database.with_connection([&](Connection& connection) -> Result<bool> {
    SQLite::Statement query(connection, "SELECT status FROM pet WHERE id = ?1");
    query.bind(1, pet->str());
    if (!query.executeStep()) return false;
    auto status = column_text(query, 0);
    // Any other status gives false, the same answer as a missing row.
    return status == "adopted" || status == "installed" || status == "installing";
  });
}

namespace {

// Reading fails on any member of the wrong type; the caller turns that into
// the empty configuration.
struct Malformed {};

// Null counts as absent, but {"source": 5} throws, and then the whole desktop configuration reads
// as empty, poses included.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw Malformed{};
  return value.get<std::string>();
}

std::optional<std::string> optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : optional_text(*it);
}

// The three members differ in strictness: poseKey must be a string, rawImageUrl may be missing but
// not null, and transparentUrl may be either. One bad pose discards the entire configuration, not
// just that pose.
DesktopPetListPose read_pose(const Json& value) {
  if (!value.is_object()) throw Malformed{};
  DesktopPetListPose pose;
  auto key = value.find("poseKey");
  if (key == value.end() || !key->is_string()) throw Malformed{};
  pose.pose_key = key->get<std::string>();
  if (auto raw = value.find("rawImageUrl"); raw != value.end()) {
    if (!raw->is_string()) throw Malformed{};
    pose.raw_image_url = raw->get<std::string>();
  }
  pose.transparent_url = optional_member(value, "transparentUrl");
  return pose;
}

std::vector<DesktopPetListPose> read_poses(const Json& value) {
  if (!value.is_array()) throw Malformed{};
  std::vector<DesktopPetListPose> poses;
  for (const auto& pose : value) poses.push_back(read_pose(pose));
  return poses;
}

PetDesktopConfig read_desktop(const Json& desktop) {
  PetDesktopConfig config;
  if (desktop.is_object()) {
    if (auto poses = desktop.find("poses"); poses != desktop.end()) config.poses = read_poses(*poses);
    config.source = optional_member(desktop, "source");
    config.package_version = optional_member(desktop, "packageVersion");
    config.manifest_path = optional_member(desktop, "manifestPath");
    config.avatar_path = optional_member(desktop, "avatarPath");
    config.install_error = optional_member(desktop, "installError");
  } else if (desktop.is_array() && desktop.size() == 6) {
    // The array form: the six fields in declared order.
    config.poses = read_poses(desktop[0]);
    config.source = optional_text(desktop[1]);
    config.package_version = optional_text(desktop[2]);
    config.manifest_path = optional_text(desktop[3]);
    config.avatar_path = optional_text(desktop[4]);
    config.install_error = optional_text(desktop[5]);
  } else {
    // Null, a plain value and an array of any length but six end here.
    throw Malformed{};
  }
  return config;
}

}  // namespace

Json to_json(const DesktopPetListPose& pose) {
  return Json{{"poseKey", pose.pose_key},
              {"rawImageUrl", pose.raw_image_url},
              {"transparentUrl", optional_json(pose.transparent_url)}};
}

// An absent transparentUrl is written as null, so each item has the same three keys.
Json poses_json(const std::vector<DesktopPetListPose>& poses) {
  Json list = Json::array();
  for (const auto& pose : poses) {
    Json item = Json::object();
    item["poseKey"] = pose.pose_key;
    item["rawImageUrl"] = pose.raw_image_url;
    item["transparentUrl"] = pose.transparent_url ? Json(*pose.transparent_url) : Json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

// Has no error result: missing text, broken JSON, a missing "desktop" member and members of the
// wrong type all give the default configuration. A caller that must tell these apart has to parse
// the text itself.
PetDesktopConfig read_desktop_config(const std::optional<std::string>& pet_config) {
  if (!pet_config) return {};
  // The last argument turns parse exceptions off; broken text yields a discarded value, tested on
  // the next line.
  Json document = Json::parse(*pet_config, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return {};
  auto desktop = document.find("desktop");
  if (desktop == document.end()) return {};
  try {
    return read_desktop(*desktop);
  } catch (const Malformed&) {
    return {};
  }
}

namespace {

// The stored document, or a new one; a stored text that is no object is an error.
Result<Json> config_document(const std::optional<std::string>& pet_config) {
  // Without stored text the merge starts from {}, which is how a new row gets its first document.
  Json document = Json::object();
  if (pet_config) {
    try {
      document = Json::parse(*pet_config);
    } catch (const Json::parse_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    if (!document.is_object()) return std::unexpected(std::string("pet_config must be object"));
  }
  return document;
}

// Json keeps insertion order; the stored text has every object's members in
// ascending byte order of their keys, which the map-backed type gives.
std::string stored_config_text(const Json& document) {
  // {"b":1,"a":2} comes out as {"a":2,"b":1}, without added white space. The replace handler puts
  // U+FFFD in place of invalid UTF-8, where the default handler would throw.
  return nlohmann::json::parse(document.dump(-1, ' ', false, Json::error_handler_t::replace))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr const char* kProfileEdits = "profileEdits";

}  // namespace

// Sets the six known fields and keeps other members of "desktop" and of the document. The fields
// are overwritten even when the given configuration has none, so a caller that wants to keep
// stored values starts from read_desktop_config.
Result<std::string> merge_desktop_config(const std::optional<std::string>& pet_config, const PetDesktopConfig& config) {
  auto document = config_document(pet_config);
  if (!document) return std::unexpected(document.error());
  if (!document->contains("desktop")) (*document)["desktop"] = Json::object();
  auto& desktop = (*document)["desktop"];
  // The array form that read_desktop accepts is refused here, since members can only be set on an
  // object.
  if (!desktop.is_object()) return std::unexpected(std::string("desktop config must be object"));
  Json poses = Json::array();
  for (const auto& pose : config.poses) poses.push_back(to_json(pose));
  // The pose list is replaced as a whole, not merged by key.
  desktop["poses"] = std::move(poses);
  desktop["source"] = optional_json(config.source);
  desktop["packageVersion"] = optional_json(config.package_version);
  desktop["manifestPath"] = optional_json(config.manifest_path);
  desktop["avatarPath"] = optional_json(config.avatar_path);
  desktop["installError"] = optional_json(config.install_error);
  return stored_config_text(*document);
}

ProfileEdits read_profile_edits(const std::optional<std::string>& pet_config) {
  ProfileEdits edits;
  if (!pet_config) return edits;
  auto document = parse_json_strict(*pet_config);
  if (!document || !document->is_object()) return edits;
  auto marks = document->find(kProfileEdits);
  if (marks == document->end() || !marks->is_array()) return edits;
  // Unknown names are ignored, and an item that is no string simply compares unequal.
  for (const auto& field : *marks) {
    if (field == "species") edits.species = true;
    else if (field == "breed") edits.breed = true;
    else if (field == "sex") edits.sex = true;
  }
  return edits;
}

// The list is rebuilt from the flags, so a flag that is false removes its mark, and no flags leave
// an empty array.
Result<std::string> merge_profile_edits(const std::optional<std::string>& pet_config, const ProfileEdits& edits) {
  auto document = config_document(pet_config);
  if (!document) return std::unexpected(document.error());
  Json marks = Json::array();
  // The marks are added in alphabetical order because stored_config_text sorts the members of
  // objects but not the items of arrays.
  if (edits.breed) marks.push_back("breed");
  if (edits.sex) marks.push_back("sex");
  if (edits.species) marks.push_back("species");
  (*document)[kProfileEdits] = std::move(marks);
  return stored_config_text(*document);
}

namespace {
constexpr const char* kOwnerUserId = "ownerUserId";
}

// An owner member that is not a string counts as no owner.
std::optional<std::string> read_pet_owner(const std::optional<std::string>& pet_config) {
  if (!pet_config) return std::nullopt;
  auto document = parse_json_strict(*pet_config);
  if (!document || !document->is_object()) return std::nullopt;
  auto owner = document->find(kOwnerUserId);
  if (owner == document->end() || !owner->is_string()) return std::nullopt;
  return owner->get<std::string>();
}

// Replaces an owner recorded earlier.
Result<std::string> merge_pet_owner(const std::optional<std::string>& pet_config, const std::string& owner) {
  auto document = config_document(pet_config);
  if (!document) return std::unexpected(document.error());
  (*document)[kOwnerUserId] = owner;
  return stored_config_text(*document);
}

Result<std::optional<std::string>> read_pet_config(Connection& connection, std::string_view id) {
  return sql_guard([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement query(connection, "SELECT pet_config FROM pet WHERE id = ?1");
    // The id is bound as given, without parsing, so it matches a row only in the exact text stored
    // there.
    query.bind(1, std::string(id));
    // No row and a row with a NULL column both give none; pet_exists tells them apart.
    if (!query.executeStep()) return std::nullopt;
    return column_optional_text(query, 0);
  });
}

// Reads, changes and writes back the whole document, so the caller must hold the connection's lock
// throughout; a write in between would be lost. For a missing row the update matches nothing and
// the call still succeeds. The row's updated_at stays as it was.
Result<> set_pet_owner(Connection& connection, const PetId& id, const std::string& owner) {
  auto pet_config = read_pet_config(connection, id.str());
  if (!pet_config) return std::unexpected(pet_config.error());
  auto merged = merge_pet_owner(*pet_config, owner);
  if (!merged) return std::unexpected(merged.error());
  return sql_guard([&]() -> Result<> {
    SQLite::Statement update(connection, "UPDATE pet SET pet_config = ?2 WHERE id = ?1");
    update.bind(1, id.str());
    update.bind(2, *merged);
    update.exec();
    return {};
  });
}

Result<> upsert_pet_record(Database& database, const PetRecordInput& record) {
  // One transaction: a failure never leaves the pet row without its runtime row.
  return database.with_connection([&](Connection& connection) -> Result<> {
    return transaction(connection, [&]() -> Result<> {
      const std::int64_t now = now_ms();
      std::optional<std::string> stored;
      {
        SQLite::Statement query(connection, "SELECT pet_config FROM pet WHERE id = ?1");
        query.bind(1, record.id.str());
        if (query.executeStep()) stored = column_optional_text(query, 0);
      }
      // Starting from the stored configuration carries the poses and the install error through the
      // merge, which rewrites those fields.
      PetDesktopConfig config = read_desktop_config(stored);
      config.source = "account";
      config.package_version = "account";
      // The merge writes the cleared manifest path over a stored one.
      config.manifest_path.reset();
      // A record without an avatar path keeps the stored path.
      if (record.avatar_path) config.avatar_path = record.avatar_path;
      auto merged = merge_desktop_config(stored, config);
      if (!merged) return std::unexpected(merged.error());

      // A new row takes ?4 for both times. An existing row keeps its created_at, breed, sex,
      // avatar URL, public flag and default action; only the columns named after DO UPDATE change.
      SQLite::Statement upsert(
          connection,
          "INSERT INTO pet (id, name, species, breed, sex, avatar_url, status, is_public, pet_config, "
          "default_action_id, created_at, updated_at) "
          "VALUES (?1, ?2, NULL, NULL, NULL, NULL, 'installed', 0, ?3, NULL, ?4, ?4) "
          "ON CONFLICT(id) DO UPDATE SET name = excluded.name, status = excluded.status, "
          "pet_config = excluded.pet_config, updated_at = excluded.updated_at");
      upsert.bind(1, record.id.str());
      upsert.bind(2, record.name);
      upsert.bind(3, *merged);
      upsert.bind(4, static_cast<std::int64_t>(now));
      upsert.exec();

      // Species is set in a statement of its own, for new and existing rows alike, so the stored
      // value is replaced on every save.
      SQLite::Statement species(connection, "UPDATE pet SET species = ?1, updated_at = ?2 WHERE id = ?3");
      bind_optional(species, 1, record.species);
      species.bind(2, static_cast<std::int64_t>(now_ms()));
      species.bind(3, record.id.str());
      species.exec();

      // This also puts the geometry of an existing pet back to the defaults. Its error becomes the
      // result of the transaction body, together with the pet row's changes.
      return upsert_pet_runtime(connection, record.id);
    });
  });
}

}  // namespace quillow::store
