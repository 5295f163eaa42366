/*
 * Reads and writes the columns of `pet` rows, from single fields to whole profiles.
 * `list_all_pet_ids` gets its connection from the database, while the other functions work on one
 * the caller passes in. The updates differ in what an absent value does: it clears most columns
 * but keeps the avatar URL in `update_pet_from_list`. `record_pet_avatar_path` is the one that
 * reads before it writes, because it changes one setting inside the stored config.
 */
#include <store/pet_fields.h>

#include <store/sqlite.h>

#include <store/pets.h>

namespace quillow::store {

Result<std::vector<std::string>> list_all_pet_ids(Database& database) {
  return database.with_connection([](Connection& connection) -> Result<std::vector<std::string>> {
    // Newest pets come first, and the id settles ties, so the order is the same on every call.
    // Pets "b" and "a" created at 200 and "c" at 100 come out as a, b, c. Pets of every status are
    // listed.
    SQLite::Statement query(connection, "SELECT id FROM pet ORDER BY created_at DESC, id ASC");
    std::vector<std::string> ids;
    while (query.executeStep()) ids.push_back(column_text(query, 0));
    return ids;
  });
}

// None means either that there is no such pet or that its color is NULL.
Result<std::optional<std::string>> read_pet_screen_color(Connection& connection, std::string_view pet_id) {
  return sql_guard([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement query(connection, "SELECT screen_color FROM pet WHERE id = ?1");
    query.bind(1, std::string(pet_id));
    if (!query.executeStep()) return std::nullopt;
    return column_optional_text(query, 0);
  });
}

Result<std::optional<std::string>> read_installed_pet_config(Connection& connection, std::string_view pet_id) {
  return sql_guard([&]() -> Result<std::optional<std::string>> {
    // The status is part of the match, so a pet in another state reads as none even when it has a
    // config. A row written by `insert_adopted_pet_row` is such a case until its status changes.
    SQLite::Statement query(connection, "SELECT pet_config FROM pet WHERE id = ?1 AND status IN (?2, ?3)");
    query.bind(1, std::string(pet_id));
    query.bind(2, std::string("installed"));
    query.bind(3, std::string("installing"));
    if (!query.executeStep()) return std::nullopt;
    return column_optional_text(query, 0);
  });
}

// The name is stored as given, without trimming or a test for emptiness. The config text is not
// touched, and an unknown id still counts as success.
Result<> set_pet_name(Connection& connection, std::string_view pet_id, std::string_view name) {
  return sql_guard([&]() -> Result<> {
    SQLite::Statement update(connection, "UPDATE pet SET name = ?2, updated_at = ?3 WHERE id = ?1");
    update.bind(1, std::string(pet_id));
    update.bind(2, std::string(name));
    update.bind(3, static_cast<std::int64_t>(now_ms()));
    update.exec();
    return {};
  });
}

Result<> insert_adopted_pet_row(Connection& connection, const AdoptedPetRow& row) {
  return sql_guard([&]() -> Result<> {
    // There is no conflict clause, so a row that breaks a table constraint is an error and never
    // replaces an existing pet. `is_public` is fixed at 0, and ?10 gives both time columns the
    // same value.
    SQLite::Statement insert(
        connection,
        "INSERT INTO pet(id, name, species, breed, sex, avatar_url, status, is_public, pet_config, "
        "default_action_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, ?10)");
    insert.bind(1, row.id);
    insert.bind(2, row.name);
    insert.bind(3, row.species);
    bind_optional(insert, 4, row.breed);
    bind_optional(insert, 5, row.sex);
    bind_optional(insert, 6, row.avatar_url);
    // The status is set here and not taken from `row`, so a caller cannot insert a pet in another
    // state through this function.
    insert.bind(7, std::string("adopted"));
    insert.bind(8, row.pet_config);
    bind_optional(insert, 9, row.default_action_id);
    insert.bind(10, static_cast<std::int64_t>(now_ms()));
    insert.exec();
    return {};
  });
}

Result<std::optional<PetProfileRow>> read_pet_profile_row(Connection& connection, std::string_view pet_id) {
  return sql_guard([&]() -> Result<std::optional<PetProfileRow>> {
    SQLite::Statement query(connection, "SELECT pet_config, name, species, breed, sex FROM pet WHERE id = ?1");
    query.bind(1, std::string(pet_id));
    if (!query.executeStep()) return std::nullopt;
    // The config is selected first but filled in last: designated initializers must follow the
    // field order of the struct, not that of the SELECT. Check the indexes by name when either
    // changes.
    return PetProfileRow{.name = column_text(query, 1),
                         .species = column_optional_text(query, 2),
                         .breed = column_optional_text(query, 3),
                         .sex = column_optional_text(query, 4),
                         .pet_config = column_optional_text(query, 0)};
  });
}

// Replaces all listed columns, so a breed or sex of none is written as NULL. `created_at` is among
// them, and a new value can move the pet in the order of `list_all_pet_ids`.
Result<int> update_pet_profile_row(Connection& connection, std::string_view pet_id, const PetProfileUpdate& update) {
  return sql_guard([&]() -> Result<int> {
    SQLite::Statement statement(connection,
                                "UPDATE pet SET name = ?2, species = ?3, breed = ?4, sex = ?5, created_at = ?6, "
                                "updated_at = ?7, pet_config = ?8 WHERE id = ?1");
    statement.bind(1, std::string(pet_id));
    statement.bind(2, update.name);
    statement.bind(3, update.species);
    bind_optional(statement, 4, update.breed);
    bind_optional(statement, 5, update.sex);
    statement.bind(6, update.created_at_ms);
    statement.bind(7, update.updated_at_ms);
    statement.bind(8, update.pet_config);
    // The count of changed rows is 0 when no pet has this id, so here the caller can notice a
    // missing pet.
    return statement.exec();
  });
}

Result<> update_pet_from_list(Connection& connection, std::string_view pet_id, const PetListUpdate& update) {
  return sql_guard([&]() -> Result<> {
    // COALESCE covers the avatar alone: with "a" stored, an update without a URL keeps "a", while
    // a missing species, breed, sex or default action becomes NULL. `created_at` is not written,
    // so the pet keeps its place in the listing.
    SQLite::Statement statement(connection,
                                "UPDATE pet SET name = ?2, species = ?3, breed = ?4, sex = ?5, "
                                "avatar_url = COALESCE(?6, avatar_url), default_action_id = ?7, pet_config = ?8, "
                                "updated_at = ?9 WHERE id = ?1");
    statement.bind(1, std::string(pet_id));
    statement.bind(2, update.name);
    bind_optional(statement, 3, update.species);
    bind_optional(statement, 4, update.breed);
    bind_optional(statement, 5, update.sex);
    bind_optional(statement, 6, update.avatar_url);
    bind_optional(statement, 7, update.default_action_id);
    statement.bind(8, update.pet_config);
    statement.bind(9, update.updated_at_ms);
    statement.exec();
    return {};
  });
}

// Works as read, change, write. Another write to the config between the read and the UPDATE would
// be overwritten, so the connection must stay with the caller throughout.
Result<> record_pet_avatar_path(Connection& connection, std::string_view pet_id, const std::string& path) {
  auto config = read_pet_config(connection, pet_id);
  if (!config) return std::unexpected(config.error());
  auto desktop = read_desktop_config(*config);
  // Only this field changes. The other desktop settings just read go back in through the merge, so
  // start from the stored ones and not from an empty value.
  desktop.avatar_path = path;
  auto merged = merge_desktop_config(*config, desktop);
  // A config that cannot be merged ends the call before the UPDATE, so the row keeps its old
  // config and avatar URL.
  if (!merged) return std::unexpected(merged.error());
  return sql_guard([&]() -> Result<> {
    // The path goes in and the URL goes out in one statement, so the row never shows the new path
    // beside the old URL. A later `update_pet_from_list` that carries an avatar URL fills the
    // column again.
    SQLite::Statement update(connection,
                             "UPDATE pet SET pet_config = ?2, avatar_url = NULL, updated_at = ?3 WHERE id = ?1");
    update.bind(1, std::string(pet_id));
    update.bind(2, *merged);
    update.bind(3, static_cast<std::int64_t>(now_ms()));
    update.exec();
    return {};
  });
}

}  // namespace quillow::store
