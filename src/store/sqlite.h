#pragma once

// The SQLite layer under the store's interface: the connection's full type
// and the helpers the store's statements use. Only the store includes it
// (and tests that read or seed rows directly).

#include <store/database.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace quillow::store {

class Connection final : public SQLite::Database {
 public:
  using SQLite::Database::Database;
};

// Runs `op`, turning the SQLite layer's exceptions into its message.
template <class F>
auto sql_guard(F&& op) -> std::invoke_result_t<F> {
  try {
    return op();
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The text of a column, SQLite's storage type checked (NULL only where the
// caller accepts it).
std::string column_text(const SQLite::Statement& row, int index);
std::optional<std::string> column_optional_text(const SQLite::Statement& row, int index);
std::int64_t column_integer(const SQLite::Statement& row, int index);
// REAL or INTEGER, as a float.
double column_real(const SQLite::Statement& row, int index);
// INTEGER, any value other than 0 is true.
bool column_bool(const SQLite::Statement& row, int index);

// Steps to the one row a query must return, else fails with "Query
// returned no rows".
void expect_row(SQLite::Statement& query);

// Binds a boolean as INTEGER 0 or 1, an optional text as TEXT or NULL.
void bind_bool(SQLite::Statement& statement, int index, bool value);
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value);

}  // namespace quillow::store
