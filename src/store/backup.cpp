/*
 * Copies a connection's main database into the file at `target` through SQLite's online backup
 * calls. The order is open, init, step until done, finish, close, and the first failure ends it
 * with its message.
 */
#include <store/migrations.h>

#include <store/sqlite.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <thread>

namespace quillow::store {

namespace {

struct CloseHandle {
  void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using Handle = std::unique_ptr<sqlite3, CloseHandle>;

}  // namespace

Result<> backup_database(Connection& source, const std::filesystem::path& target) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  // Owned before rc is checked, since a failed open usually still yields a handle to close; it is
  // null only when SQLite could not allocate one.
  Handle destination(raw);
  if (rc != SQLITE_OK) return std::unexpected(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));

  sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source.getHandle(), "main");
  if (!backup) return std::unexpected(std::string(sqlite3_errmsg(destination.get())));
  // Each step copies up to 32 pages: 100 pages take four steps, the last copying 4. SQLITE_OK
  // means pages remain.
  for (;;) {
    rc = sqlite3_backup_step(backup, 32);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    sqlite3_backup_finish(backup);
    return std::unexpected(std::string(sqlite3_errstr(rc)));
  }
  if (sqlite3_backup_finish(backup) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(destination.get())));
  }
  // Closed here, not by the handle, so that a failing close is reported.
  rc = sqlite3_close(destination.get());
  // After a failed close the handle is still open and owned, so its message can be read; release
  // comes only after success, or it would be closed twice.
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(destination.get())));
  (void)destination.release();
  return {};
}

}  // namespace quillow::store
