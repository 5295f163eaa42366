/*
 * Decides which action keys are valid, writes `pet_action` rows, and judges whether a stored clip
 * path may be used. The writers check the key before they touch the table and rely on one row per
 * pet id and action key. `is_loadable_playable_path` is the single test for clip paths:
 * `read_pet_action_rows` uses it to hide bad paths from its result, and
 * `clear_stale_playable_paths` uses it to remove them from the table.
 */
#include <store/pet_actions.h>

#include <store/sqlite.h>

#include <clip_files/manifest.h>
#include <core/text.h>

#include <algorithm>
#include <array>

namespace quillow::store {

namespace {

// Shared by the writers that may insert a row, so that a key which is neither built-in nor custom
// gets no row.
Result<> check_key(std::string_view key) {
  if (!is_valid_action_key(key)) return std::unexpected("Invalid action key: " + std::string(key));
  return {};
}

}  // namespace

bool is_builtin_action_key(std::string_view key) { return ActionKey::builtin_text(trim(key)); }

// Starts from the built-in keys and takes two out. A key added to the built-in set therefore also
// becomes a list key unless it is excluded here.
bool is_list_action_key(std::string_view key) {
  auto k = trim(key);
  return ActionKey::builtin_text(k) && k != "typing" && k != "hide_seek";
}

bool is_custom_action_key(std::string_view key) { return ActionKey::custom_text(trim(key)); }

bool is_valid_action_key(std::string_view key) {
  auto k = trim(key);
  return ActionKey::builtin_text(k) || ActionKey::custom_text(k);
}

// The key is not checked here: one that no row carries simply gives `false`.
Result<bool> pet_action_exists(Connection& connection, const PetId& pet, std::string_view key) {
  return sql_guard([&]() -> Result<bool> {
    SQLite::Statement query(connection, "SELECT 1 FROM pet_action WHERE pet_id = ?1 AND action_key = ?2");
    query.bind(1, pet.str());
    query.bind(2, std::string(key));
    // `executeStep` returns true when there is a row, which is the whole answer, so the selected 1
    // is never read.
    return query.executeStep();
  });
}

Result<> upsert_pet_action_paths(Connection& connection, const PetId& pet, std::string_view key,
                                 const std::optional<std::string>& raw_url,
                                 const std::optional<std::string>& playable_path) {
  if (auto checked = check_key(key); !checked) return checked;
  // Example: the row holds raw URL "a" and path "b", and the call passes "" and "c". NULLIF turns
  // "" into NULL, COALESCE falls back to "a", and the row ends with "a" and "c". For a new row the
  // empty argument is stored as NULL. SQLite accepts this ON CONFLICT target only while a unique
  // index or primary key covers exactly `pet_id` and `action_key`.
  return sql_guard([&]() -> Result<> {
    // NULLIF turns an empty argument into "keep the stored value".
    SQLite::Statement upsert(connection,
                             "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, created_at_ms, "
                             "updated_at_ms) VALUES (?1, ?2, NULLIF(?3, ''), NULLIF(?4, ''), ?5, ?5) "
                             "ON CONFLICT(pet_id, action_key) DO UPDATE SET "
                             "raw_url = COALESCE(excluded.raw_url, raw_url), "
                             "playable_path = COALESCE(excluded.playable_path, playable_path), "
                             "updated_at_ms = excluded.updated_at_ms");
    upsert.bind(1, pet.str());
    upsert.bind(2, std::string(key));
    bind_optional(upsert, 3, raw_url);
    bind_optional(upsert, 4, playable_path);
    // ?5 fills both time columns, so a new row starts with equal times. On a conflict only
    // `updated_at_ms` takes the value.
    upsert.bind(5, static_cast<std::int64_t>(now_ms()));
    upsert.exec();
    return {};
  });
}

Result<> ensure_pet_action_row(Connection& connection, const PetId& pet, std::string_view key) {
  if (auto checked = check_key(key); !checked) return checked;
  // An upsert and not INSERT OR REPLACE, which would delete the old row and lose its paths, task
  // id and other columns.
  return sql_guard([&]() -> Result<> {
    SQLite::Statement upsert(connection,
                             "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, created_at_ms, "
                             "updated_at_ms) VALUES (?1, ?2, NULL, NULL, ?3, ?3) "
                             "ON CONFLICT(pet_id, action_key) DO UPDATE SET updated_at_ms = excluded.updated_at_ms");
    upsert.bind(1, pet.str());
    upsert.bind(2, std::string(key));
    upsert.bind(3, static_cast<std::int64_t>(now_ms()));
    upsert.exec();
    return {};
  });
}

Result<> set_pet_action_playable_zip_url(Connection& connection, const PetId& pet, std::string_view key,
                                         const std::optional<std::string>& url) {
  // Checks the key and makes sure that there is a row, since the UPDATE below would otherwise
  // match nothing and still succeed.
  if (auto ensured = ensure_pet_action_row(connection, pet, key); !ensured) return ensured;
  std::optional<std::string> stored;
  // A blank URL leaves `stored` empty, which is bound as NULL and clears the column. This differs
  // from `upsert_pet_action_paths`, where an empty argument keeps the old value.
  if (url && !trim(*url).empty()) stored = std::string(trim(*url));
  return sql_guard([&]() -> Result<> {
    SQLite::Statement update(connection,
                             "UPDATE pet_action SET playable_zip_url = ?1, updated_at_ms = ?2 "
                             "WHERE pet_id = ?3 AND action_key = ?4");
    bind_optional(update, 1, stored);
    update.bind(2, static_cast<std::int64_t>(now_ms()));
    update.bind(3, pet.str());
    update.bind(4, std::string(key));
    update.exec();
    return {};
  });
}

bool is_loadable_playable_path(const std::filesystem::path& pets_dir, std::string_view pet_id,
                               std::string_view action_key, std::string_view path) {
  // The id and key come from a row and become folder names below, so both must pass their checks
  // before a path is built from them.
  auto pet = PetId::parse(pet_id);
  // The key names the clip folder as it is, so it must need no trimming.
  if (!pet || !is_valid_action_key(action_key) || trim(action_key) != action_key) return false;
  const auto clip_folder = pets_dir / pet->str() / action_key;
  const auto expected = (clip_folder / "manifest.json").lexically_normal();
  // Normalizing works on the text alone and reads no file. For the key "wave", a stored path
  // ending in "wave/../sit/manifest.json" normalizes to the "sit" folder and is refused, although
  // it names "wave". A relative path does not match when the pets folder is absolute.
  if (std::filesystem::path(path).lexically_normal() != expected) return false;
  // Disk access comes last, and it uses the folder built here, not the stored text. The parent
  // passed first is the pet's own folder.
  return clip_files::read_clip_manifest(clip_folder.parent_path(), clip_folder, action_key).has_value();
}

namespace {

// Expects a row that has just been stepped to, with pet id, action key and path selected in that
// order.
PlayablePathRow read_playable_path_row(const SQLite::Statement& row) {
  return {column_text(row, 0), column_text(row, 1), column_text(row, 2)};
}

}  // namespace

Result<std::vector<StoredAction>> read_pet_action_rows(Connection& connection, const std::filesystem::path& pets_dir,
                                                       const std::optional<PetId>& pet) {
  return sql_guard([&]() -> Result<std::vector<StoredAction>> {
    std::string sql = "SELECT pet_id, action_key, raw_url, playable_path, task_id FROM pet_action";
    // Only fixed text is appended, and the id itself is bound. The bind below repeats this
    // condition because binding ?1 in a statement without parameters is an error.
    if (pet) sql += " WHERE pet_id = ?1";
    SQLite::Statement query(connection, sql + " ORDER BY pet_id, action_key");
    if (pet) query.bind(1, pet->str());
    std::vector<StoredAction> rows;
    while (query.executeStep()) {
      // The SELECT lists its columns in the field order of `StoredAction`. The last three are all
      // optional texts, so a changed order would compile and mix them up.
      StoredAction row{column_text(query, 0), column_text(query, 1), column_optional_text(query, 2),
                       column_optional_text(query, 3), column_optional_text(query, 4)};
      if (row.playable_path && !is_loadable_playable_path(pets_dir, row.pet_id, row.action_key, *row.playable_path)) {
        // Drops the path from the result only. The row is still returned with its other values,
        // and the table keeps the path.
        row.playable_path.reset();
      }
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

Result<> clear_stale_playable_paths(Connection& connection, const std::filesystem::path& pets_dir) {
  return transaction(connection, [&]() -> Result<> {
    // SQLite's one-argument `trim` removes spaces only. A path made of tabs passes this statement
    // and is cleared in the loop below, where it cannot equal the expected path.
    connection.exec(
        "UPDATE pet_action SET playable_path = NULL WHERE playable_path IS NOT NULL AND trim(playable_path) = ''");
    // The rows are collected first and the block ends the query before any update. Changing a
    // table while a SELECT still steps through it leaves open whether a changed row is met again.
    std::vector<PlayablePathRow> rows;
    {
      SQLite::Statement query(
          connection, "SELECT pet_id, action_key, playable_path FROM pet_action WHERE playable_path IS NOT NULL");
      while (query.executeStep()) rows.push_back(read_playable_path_row(query));
    }
    SQLite::Statement clear(connection,
                            "UPDATE pet_action SET playable_path = NULL WHERE pet_id = ?1 AND action_key = ?2");
    for (const auto& row : rows) {
      // Reads clip manifests while the transaction is open, so its length grows with the number of
      // stored paths.
      if (is_loadable_playable_path(pets_dir, row.pet_id, row.action_key, row.playable_path)) continue;
      // The statement is prepared once and reused. SQLite refuses new bindings on a statement that
      // has run and was not reset, so this must come before the binds.
      clear.reset();
      clear.bind(1, row.pet_id);
      clear.bind(2, row.action_key);
      clear.exec();
    }
    return {};
  });
}

}  // namespace quillow::store
