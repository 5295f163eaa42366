/*
 * Reads and writes chosen columns of single `pet_action` rows, and collects small row lists for
 * one pet or for all pets. Single reads go through `read_pet_action_text`, and the two checks
 * built on it add trimming or a look at the clip on disk. Single-row updates share `update_row`,
 * which binds the pet id and key and leaves the other parameters to a callback. No function here
 * checks a key or inserts a row, so the row must exist before an update can have an effect.
 */
#include <store/pet_action_fields.h>

#include <store/sqlite.h>

#include <core/text.h>

namespace quillow::store {

namespace {

// SQL parameters can stand for values but not for column names, so the column has to be part of
// the statement text. Going through the enum means that only these four literals are ever joined
// into it.
const char* column_name(PetActionText column) {
  switch (column) {
    case PetActionText::raw_url: return "raw_url";
    case PetActionText::playable_path: return "playable_path";
    case PetActionText::playable_zip_url: return "playable_zip_url";
    case PetActionText::task_id: return "task_id";
  }
  // Reached only by a value outside the enumerators. A new enumerator needs its own case, or it
  // would read `raw_url`.
  return "raw_url";
}

// Runs one UPDATE whose ?1 and ?2 are the pet id and key; `bind` binds the rest.
template <class Bind>
Result<> update_row(Connection& connection, const char* sql, std::string_view pet_id, std::string_view key,
                    Bind&& bind) {
  // SQLiteCpp reports failures by throwing, so preparing, binding and running all happen inside
  // the guard.
  return sql_guard([&]() -> Result<> {
    SQLite::Statement update(connection, sql);
    // SQLiteCpp binds a `std::string`, while a view need not end in a null character, hence the
    // copy.
    update.bind(1, std::string(pet_id));
    update.bind(2, std::string(key));
    // Runs after ?1 and ?2 are set, so a callback numbers its own parameters from ?3.
    bind(update);
    // The count of changed rows is dropped, so callers cannot tell an update that matched no row
    // from one that did.
    update.exec();
    return {};
  });
}

}  // namespace

Result<std::optional<std::string>> read_pet_action_text(Connection& connection, std::string_view pet_id,
                                                        std::string_view key, PetActionText column) {
  return sql_guard([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement query(connection, std::string("SELECT ") + column_name(column) +
                                            " FROM pet_action WHERE pet_id = ?1 AND action_key = ?2");
    query.bind(1, std::string(pet_id));
    query.bind(2, std::string(key));
    // This is a success that holds no text, not an error. A missing row and a NULL column
    // therefore look the same to the caller.
    if (!query.executeStep()) return std::nullopt;
    return column_optional_text(query, 0);
  });
}

Result<std::optional<std::string>> read_pet_action_raw_url(Connection& connection, std::string_view pet_id,
                                                           std::string_view key) {
  auto value = read_pet_action_text(connection, pet_id, key, PetActionText::raw_url);
  // The first test catches a failed read, the second a read without text. Both go back unchanged,
  // so an error is not turned into "none".
  if (!value || !*value) return value;
  const auto trimmed = trim(**value);
  // A column that holds only white space, such as three spaces, trims to nothing and counts as no
  // URL. The stored text itself is not changed.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<bool> has_loadable_playable_path(Connection& connection, const std::filesystem::path& pets_dir,
                                        std::string_view pet_id, std::string_view key) {
  auto path = read_pet_action_text(connection, pet_id, key, PetActionText::playable_path);
  // A failed read stays an error instead of becoming `false`, which would claim that the clip
  // cannot be loaded.
  if (!path) return std::unexpected(path.error());
  // The left side must come first: it guards the dereference, and without a stored path no clip
  // file is read.
  return *path && is_loadable_playable_path(pets_dir, pet_id, key, **path);
}

Result<std::vector<PetActionPackageRow>> read_pet_action_packages(Connection& connection, std::string_view pet_id) {
  return sql_guard([&]() -> Result<std::vector<PetActionPackageRow>> {
    // There is no ORDER BY, so callers must not rely on the order of the rows. A pet without rows
    // gives an empty list.
    SQLite::Statement query(connection,
                            "SELECT action_key, playable_zip_url, playable_path FROM pet_action WHERE pet_id = ?1");
    query.bind(1, std::string(pet_id));
    std::vector<PetActionPackageRow> rows;
    while (query.executeStep()) {
      // The column indexes follow the SELECT, and the values follow the field order of
      // `PetActionPackageRow`. Change all three together, since two optional texts swapped by
      // mistake would still compile.
      rows.push_back({column_text(query, 0), column_optional_text(query, 1), column_optional_text(query, 2)});
    }
    return rows;
  });
}

Result<std::vector<PlayablePathRow>> read_stored_playable_paths(Connection& connection, std::string_view pet_id) {
  return sql_guard([&]() -> Result<std::vector<PlayablePathRow>> {
    // The NOT NULL filter lets the loop read the path as plain text. An empty string is not NULL,
    // so such a path is still returned.
    SQLite::Statement query(connection,
                            "SELECT action_key, playable_path FROM pet_action "
                            "WHERE pet_id = ?1 AND playable_path IS NOT NULL");
    query.bind(1, std::string(pet_id));
    std::vector<PlayablePathRow> rows;
    while (query.executeStep()) rows.push_back({std::string(pet_id), column_text(query, 0), column_text(query, 1)});
    return rows;
  });
}

Result<std::vector<StoredTeachRequest>> read_teach_requests(Connection& connection) {
  return sql_guard([&]() -> Result<std::vector<StoredTeachRequest>> {
    // The filter keeps rows without a request out, so the third column can be read as plain text.
    SQLite::Statement query(connection,
                            "SELECT pet_id, action_key, teach_request FROM pet_action "
                            "WHERE teach_request IS NOT NULL ORDER BY pet_id, action_key");
    std::vector<StoredTeachRequest> rows;
    while (query.executeStep()) {
      rows.push_back({column_text(query, 0), column_text(query, 1), column_text(query, 2)});
    }
    return rows;
  });
}

// `updated_at_ms` is left alone, unlike in `record_pet_action_task` and `clear_pet_action_clip`.
Result<> set_pet_action_teach_request(Connection& connection, std::string_view pet_id, std::string_view key,
                                      const std::optional<std::string>& request) {
  return update_row(connection, "UPDATE pet_action SET teach_request = ?3 WHERE pet_id = ?1 AND action_key = ?2",
                    pet_id, key, [&](SQLite::Statement& s) { bind_optional(s, 3, request); });
}

// The time comes from the caller, not from `now_ms()`, so it can match a time the caller uses
// elsewhere.
Result<> record_pet_action_task(Connection& connection, std::string_view pet_id, std::string_view key,
                                const std::optional<std::string>& task_id, std::int64_t updated_at_ms) {
  return update_row(connection,
                    "UPDATE pet_action SET task_id = ?3, updated_at_ms = ?4 WHERE pet_id = ?1 AND action_key = ?2",
                    pet_id, key, [&](SQLite::Statement& s) {
                      bind_optional(s, 3, task_id);
                      s.bind(4, updated_at_ms);
                    });
}

Result<> clear_pet_action_task_id(Connection& connection, std::string_view pet_id, std::string_view key) {
  // The statement has no parameter beyond ?1 and ?2, so the callback has nothing to bind.
  return update_row(connection, "UPDATE pet_action SET task_id = NULL WHERE pet_id = ?1 AND action_key = ?2", pet_id,
                    key, [](SQLite::Statement&) {});
}

// Overwrites, where `upsert_pet_action_paths` merges: with a raw URL stored, passing none here
// erases it, while the upsert would keep it. Callers that want to keep one path must pass its
// present value.
Result<> write_pet_action_paths(Connection& connection, std::string_view pet_id, std::string_view key,
                                const std::optional<std::string>& raw_url,
                                const std::optional<std::string>& playable_path) {
  return update_row(connection,
                    "UPDATE pet_action SET raw_url = ?3, playable_path = ?4 WHERE pet_id = ?1 AND action_key = ?2",
                    pet_id, key, [&](SQLite::Statement& s) {
                      bind_optional(s, 3, raw_url);
                      bind_optional(s, 4, playable_path);
                    });
}

Result<> clear_pet_action_clip(Connection& connection, std::string_view pet_id, std::string_view key) {
  // One statement clears the four columns, so no reader can find a row with, say, its task id gone
  // but its old paths still set.
  return update_row(connection,
                    "UPDATE pet_action SET task_id = NULL, raw_url = NULL, playable_path = NULL, "
                    "teach_request = NULL, updated_at_ms = ?3 WHERE pet_id = ?1 AND action_key = ?2",
                    pet_id, key, [](SQLite::Statement& s) { s.bind(3, static_cast<std::int64_t>(now_ms())); });
}

}  // namespace quillow::store
