/*
 * Reads and upserts single text values in the app_state table, with the SQLite work of both
 * functions run inside sql_guard.
 */
#include <store/app_state.h>

#include <store/sqlite.h>

namespace quillow::store {

Result<std::optional<std::string>> read_app_state(Connection& connection, std::string_view key) {
  return sql_guard([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement query(connection, "SELECT value FROM app_state WHERE key = ?1");
    query.bind(1, std::string(key));
    // A key without a row is a success holding nullopt, not an error.
    if (!query.executeStep()) return std::nullopt;
    return column_text(query, 0);
  });
}

Result<> write_app_state(Connection& connection, std::string_view key, std::string_view value) {
  return sql_guard([&]() -> Result<> {
    // One statement serves both cases: `excluded` is the row the INSERT offered, so its value and
    // time replace the stored ones. ON CONFLICT(key) needs a unique constraint on key.
    SQLite::Statement upsert(
        connection,
        "INSERT INTO app_state(key, value, updated_at_ms) VALUES (?1, ?2, ?3)\n"
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at_ms=excluded.updated_at_ms");
    upsert.bind(1, std::string(key));
    upsert.bind(2, std::string(value));
    upsert.bind(3, static_cast<std::int64_t>(now_ms()));
    upsert.exec();
    return {};
  });
}

}  // namespace quillow::store
