#pragma once

#include <core/app.h>
#include <core/named_mutex.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillow::store {

// One SQLite connection. Its statements are the store's own: the type is
// complete only in store/sqlite.h, which no library above the store includes.
class Connection;

struct CloseConnection {
  void operator()(Connection* connection) const noexcept;
};
using OwnedConnection = std::unique_ptr<Connection, CloseConnection>;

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
Result<OwnedConnection> open_database(const std::filesystem::path& path);

// `begin`, `body`, "COMMIT"; `body` answers whether it succeeded. Whenever it
// ends without a successful COMMIT (the body failed or threw, or COMMIT
// failed) it rolls back. An SQLite failure is its message; a body's own
// failure is the body's to report.
Result<> run_transaction(Connection& connection, const char* begin, const std::function<bool()>& body);

// "BEGIN DEFERRED" (or `begin`), `body`, "COMMIT", rolled back whenever it
// ends without a successful COMMIT.
template <class F>
auto transaction(Connection& connection, F&& body, const char* begin = "BEGIN DEFERRED") -> std::invoke_result_t<F> {
  std::optional<std::invoke_result_t<F>> result;
  auto done = run_transaction(connection, begin, [&] {
    result.emplace(body());
    return result->has_value();
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*result);
}

// The registered database: its file's path and the one connection behind
// the database lock. The slot is empty only while an update installs.
class Database final {
 public:
  Database(std::filesystem::path path, OwnedConnection connection);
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
    std::optional<std::invoke_result_t<F, Connection&>> result;
    auto ran = run_locked([&](Connection& connection) { result.emplace(op(connection)); });
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::move(*result);
  }

  friend Result<> close_database_for_update(Database& database);
  friend Result<> reopen_database(Database& database);

 private:
  // The lock, the poisoned and closed checks and the exceptions of
  // `with_connection`; an SQLite failure or a poisoning exception is the error.
  Result<> run_locked(const std::function<void(Connection&)>& op);

  std::filesystem::path path_;
  NamedMutex mutex_{"database lock"};
  bool poisoned_ = false;
  OwnedConnection connection_;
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

}  // namespace quillow::store
