/*
 * Empties the program's tables, or writes a complete preferences record over the stored one. Each
 * function holds the database lock and runs one transaction, so a failing statement undoes the
 * earlier ones and the old data stays. The two are separate transactions: clearing and then
 * writing is not one atomic step.
 */
#include <store/data_reset.h>

#include <store/sqlite.h>

#include <fmt/format.h>

#include <SQLiteCpp/SQLiteCpp.h>

namespace quillow::store {

Result<> clear_program_tables(Database& database) {
  return database.with_connection([](Connection& connection) -> Result<> {
    return transaction(connection, [&]() -> Result<> {
      // Connections from open_database enforce foreign keys, so keep a referring table ahead of
      // the one it refers to, unless its key cascades.
      for (const char* table : {"pet_action", "pet", "reminder_rules", "tasks", "app_state", "preferences"}) {
        connection.exec(std::string("DELETE FROM ") + table);
      }
      return {};
    });
  });
}

Result<> write_preferences_record(Database& database, const Preferences& record, std::int64_t now_ms) {
  // Column names come from the field table only.
  std::string columns, placeholders, updates;
  int index = 1;
  for (const auto& field : kStoredFields) {
    columns += fmt::format("{}, ", field.column);
    placeholders += fmt::format("?{}, ", index++);
    updates += fmt::format("{0} = excluded.{0}, ", field.column);
  }
  // With two fields a and b, the insert lists (singleton, a, b, updated_at_ms) with values (1, ?1,
  // ?2, ?3): the loop leaves index at 3, the timestamp's place. The fixed singleton value 1 makes
  // a second write conflict and so update the same row.
  const auto sql = fmt::format(
      "INSERT INTO preferences (singleton, {}updated_at_ms) VALUES (1, {}?{}) "
      "ON CONFLICT(singleton) DO UPDATE SET {}updated_at_ms = excluded.updated_at_ms",
      columns, placeholders, index, updates);
  return database.with_connection([&](Connection& connection) -> Result<> {
    return transaction(connection, [&]() -> Result<> {
      SQLite::Statement upsert(connection, sql);
      int bind = 1;
      // This loop must walk kStoredFields in the same order as the one that built the SQL, since
      // values meet their columns by number alone.
      for (const auto& field : kStoredFields) {
        std::visit(
            [&](auto member) {
              using T = std::remove_cvref_t<decltype(record.*member)>;
              if constexpr (std::is_same_v<T, bool>) {
                upsert.bind(bind, record.*member ? 1 : 0);
              } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                // Widening to 64 bits keeps values above 2147483647 positive; a 32-bit signed bind
                // would turn them negative.
                upsert.bind(bind, static_cast<std::int64_t>(record.*member));
              } else {
                upsert.bind(bind, record.*member);
              }
            },
            field.member);
        ++bind;
      }
      upsert.bind(bind, now_ms);
      upsert.exec();

      // Deleting first lets the new list replace the old one completely, so an empty list leaves
      // no rules. The position restarts at 0: three rules get sort_order 0, 1 and 2.
      connection.exec("DELETE FROM reminder_rules");
      std::int64_t position = 0;
      for (const auto& rule : record.warm_reminder_rules) {
        SQLite::Statement insert(connection,
                                 "INSERT INTO reminder_rules (id, enabled, minutes, message, sort_order) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, rule.id);
        insert.bind(2, rule.enabled ? 1 : 0);
        insert.bind(3, static_cast<std::int64_t>(rule.minutes));
        insert.bind(4, rule.message);
        insert.bind(5, position++);
        insert.exec();
      }
      connection.exec("DELETE FROM tasks");
      position = 0;
      for (const auto& task : record.tasks) {
        SQLite::Statement insert(
            connection,
            "INSERT INTO tasks (id, title, note, due_at_ms, enabled, done, created_at_ms, sort_order) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert.bind(1, task.id);
        insert.bind(2, task.title);
        insert.bind(3, task.note);
        insert.bind(4, static_cast<std::int64_t>(task.due_at_ms));
        insert.bind(5, task.enabled ? 1 : 0);
        insert.bind(6, task.done ? 1 : 0);
        insert.bind(7, static_cast<std::int64_t>(task.created_at_ms));
        insert.bind(8, position++);
        insert.exec();
      }
      for (const auto& [pet_id, name] : record.pet_display_names) {
        // An id without a pet row matches nothing, which is no error, so its name is dropped. Pets
        // missing from the map keep their names.
        SQLite::Statement rename(connection, "UPDATE pet SET name = ?2, updated_at = ?3 WHERE id = ?1");
        rename.bind(1, pet_id);
        rename.bind(2, name);
        rename.bind(3, now_ms);
        rename.exec();
      }
      return {};
    });
  });
}

}  // namespace quillow::store
