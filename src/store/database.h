#pragma once

#include <core/app.h>
#include <core/named_mutex.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillow::store {

using Connection = SQLite::Database;

inline constexpr std::string_view kDatabaseFileName = "quillow.sqlite3";
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::string_view kLockPoisoned = "database lock poisoned";
inline constexpr std::string_view kDatabaseClosed = "database is closed";
inline constexpr std::string_view kNoRows = "Query returned no rows";

// Milliseconds since the Unix epoch, 0 for a clock set before it.
std::int64_t now_ms();

// Opens the file read-write (created when missing, plain file names, no
// SQLite mutex: only the holder of the database lock uses a connection), then
// sets the busy time-out and the foreign-key, WAL and synchronous pragmas.
Result<std::unique_ptr<Connection>> open_database(const std::filesystem::path& path);

// Runs `op`, turning the SQLite layer's exceptions into its message.
template <class F>
auto sql_guard(F&& op) -> std::invoke_result_t<F> {
  try {
    return op();
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ROLLBACK when the connection is still inside a transaction; its outcome
// is not reported.
void rollback_if_open(Connection& connection) noexcept;

// "BEGIN DEFERRED" (or `begin`), `body`, "COMMIT". Whenever it ends without
// a successful COMMIT (the body failed or threw, or COMMIT failed) it rolls back.
template <class F>
auto transaction(Connection& connection, F&& body, const char* begin = "BEGIN DEFERRED") -> std::invoke_result_t<F> {
  struct Guard {
    Connection& connection;
    bool committed = false;
    ~Guard() {
      if (!committed) rollback_if_open(connection);
    }
  };
  return sql_guard([&]() -> std::invoke_result_t<F> {
    connection.exec(begin);
    Guard guard{connection};
    auto result = body();
    if (!result) return result;
    connection.exec("COMMIT");
    guard.committed = true;
    return result;
  });
}

// The registered database: its file's path and the one connection behind
// the database lock. The slot is empty only while an update installs.
class Database final {
 public:
  Database(std::filesystem::path path, std::unique_ptr<Connection> connection);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs `op(connection)` holding the database lock from its first
  // statement to its last. The lock is not re-entrant: `op` must not come
  // back here. An exception other than SQLite's leaves the operation
  // half-done, so it poisons the lock for the rest of the process.
  template <class F>
  auto with_connection(F&& op) -> std::invoke_result_t<F, Connection&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kLockPoisoned));
    if (!connection_) return std::unexpected(std::string(kDatabaseClosed));
    try {
      return op(*connection_);
    } catch (const SQLite::Exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
      poisoned_ = true;
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      poisoned_ = true;
      return std::unexpected(std::string("database operation aborted"));
    }
  }

  friend Result<> close_database_for_update(Database& database);
  friend Result<> reopen_database(Database& database);

 private:
  std::filesystem::path path_;
  NamedMutex mutex_{"database lock"};
  bool poisoned_ = false;
  std::unique_ptr<Connection> connection_;
};

// Empties the slot under the lock and closes the connection after releasing
// it, so that no waiter is blocked on the close.
Result<> close_database_for_update(Database& database);

// Opens the stored path again when the slot is empty (no migrations: this
// process already migrated the file); does nothing when it is open.
Result<> reopen_database(Database& database);

// The registered `Database`; a lookup before setup registered it is a
// programming error and stops the process.
Database& database_state(const App& app);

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
