/*
 * Opens, guards and closes the store's SQLite connection, and supplies the transaction, column and
 * bind helpers used on it. Once a Database owns the connection, operations reach it through
 * run_locked, which refuses a poisoned or closed database and turns exceptions into error results.
 * The column helpers throw SQLite's exception type, so a wrong type or a missing row fails the
 * operation without poisoning the lock.
 */
#include <store/database.h>

#include <store/sqlite.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <exception>

namespace quillow::store {

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Defined here because delete needs the complete type, which the header only declares.
void CloseConnection::operator()(Connection* connection) const noexcept { delete connection; }

Result<OwnedConnection> open_database(const std::filesystem::path& path) {
  return sql_guard([&]() -> Result<OwnedConnection> {
    // A failing step destroys the connection again on the way out.
    OwnedConnection connection(
        new Connection(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX));
    connection->setBusyTimeout(kBusyTimeoutMs);
    // The foreign-key and synchronous settings belong to the connection, not the file, so each
    // open has to make them again.
    connection->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    return connection;
  });
}

namespace {

// ROLLBACK when the connection is still inside a transaction; its outcome
// is not reported.
void rollback_if_open(Connection& connection) noexcept {
  // SQLite ends a transaction by itself after some errors, such as a full disk; a ROLLBACK would
  // then fail. This runs from a destructor, so it must not throw.
  if (sqlite3_get_autocommit(connection.getHandle()) == 0) (void)connection.tryExec("ROLLBACK");
}

}  // namespace

Result<> run_transaction(Connection& connection, const char* begin, const std::function<bool()>& body) {
  struct Guard {
    Connection& connection;
    bool committed = false;
    ~Guard() {
      if (!committed) rollback_if_open(connection);
    }
  };
  return sql_guard([&]() -> Result<> {
    connection.exec(begin);
    // Made only after BEGIN succeeded: if BEGIN fails because a transaction is already open, that
    // outer one is not rolled back.
    Guard guard{connection};
    // A false body counts as success here while the guard rolls back; transaction() then returns
    // the error the body left in its result.
    if (!body()) return {};
    connection.exec("COMMIT");
    guard.committed = true;
    return {};
  });
}

Database::Database(std::filesystem::path path, OwnedConnection connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

Database::~Database() = default;

Result<> Database::run_locked(const std::function<void(Connection&)>& op) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(std::string(kLockPoisoned));
  if (!connection_) return std::unexpected(std::string(kDatabaseClosed));
  try {
    op(*connection_);
    return {};
  } catch (const SQLite::Exception& e) {
    // This handler must stay ahead of the std::exception one, from which SQLite's type derives;
    // otherwise each failed statement would poison the lock.
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    poisoned_ = true;
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(std::string("database operation aborted"));
  }
}

Result<> close_database_for_update(Database& database) {
  OwnedConnection taken;
  {
    std::lock_guard lock(database.mutex_);
    if (database.poisoned_) return std::unexpected(std::string(kLockPoisoned));
    // The move leaves the slot null, which run_locked reports as closed. Closing twice is
    // harmless: the second call takes a null pointer.
    taken = std::move(database.connection_);
  }
  // Every statement is finalised before the lock is released, so the
  // close cannot find one still open.
  taken.reset();
  return {};
}

Result<> reopen_database(Database& database) {
  std::lock_guard lock(database.mutex_);
  if (database.poisoned_) return std::unexpected(std::string(kLockPoisoned));
  if (database.connection_) return {};
  auto opened = open_database(database.path_);
  if (!opened) return std::unexpected(opened.error());
  // Reached only after a successful open, so a failed one leaves the slot empty and the call can
  // be repeated.
  database.connection_ = std::move(*opened);
  return {};
}

Database& database_state(const App& app) {
  // The registry is only read here; App hands it out non-const.
  return app.state().get<Database>();
}

namespace {

std::string_view storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// SQLite converts silently on reading, so the text "abc" would come back as integer 0. Checking
// the stored type first turns such a mismatch into an exception.
SQLite::Column typed_column(const SQLite::Statement& row, int index, std::initializer_list<int> accepted) {
  SQLite::Column column = row.getColumn(index);
  int type = column.getType();
  for (int ok : accepted) {
    if (type == ok) return column;
  }
  throw SQLite::Exception(
      fmt::format("Invalid column type {} at index: {}, name: {}", storage_name(type), index, column.getName()));
}

}  // namespace

std::string column_text(const SQLite::Statement& row, int index) {
  return typed_column(row, index, {SQLITE_TEXT}).getString();
}

std::optional<std::string> column_optional_text(const SQLite::Statement& row, int index) {
  auto column = typed_column(row, index, {SQLITE_TEXT, SQLITE_NULL});
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

std::int64_t column_integer(const SQLite::Statement& row, int index) {
  return typed_column(row, index, {SQLITE_INTEGER}).getInt64();
}

double column_real(const SQLite::Statement& row, int index) {
  // Integers are accepted too, so a stored 3 reads as 3.0.
  return typed_column(row, index, {SQLITE_FLOAT, SQLITE_INTEGER}).getDouble();
}

bool column_bool(const SQLite::Statement& row, int index) { return column_integer(row, index) != 0; }

void expect_row(SQLite::Statement& query) {
  // On success the query stands on its first row, ready for the column helpers.
  if (!query.executeStep()) throw SQLite::Exception(std::string(kNoRows));
}

void bind_bool(SQLite::Statement& statement, int index, bool value) {
  statement.bind(index, static_cast<std::int32_t>(value ? 1 : 0));
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) statement.bind(index, *value);
  else statement.bind(index);
}

}  // namespace quillow::store
