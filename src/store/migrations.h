#pragma once

#include <store/database.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillow::store {

// One schema step. Its text never changes once released: databases that
// applied it keep its checksum and are refused when the text differs.
struct Migration {
  std::int64_t version;
  std::string_view name;
  std::string_view sql;
};

// The built-in steps, versions 1 to 20 in ascending order.
std::span<const Migration> builtin_migrations();

// SHA-256 of the text's exact bytes, 64 lower-case hex digits.
std::string migration_checksum(std::string_view sql);

// "<database>.backup-<ms>" beside the database file.
std::filesystem::path backup_path(const std::filesystem::path& database_path, std::int64_t ms);

// Copies the connection's main database into a new file with SQLite's
// online backup, 32 pages a step.
Result<> backup_database(Connection& source, const std::filesystem::path& target);

// How long the start-up check of an existing file may take: a large file is
// checked as far as it gets in that time.
inline constexpr std::chrono::milliseconds kFileCheckLimit{3000};

enum class FileCheck { sound, unfinished };

// Whether the database's path can hold the database: none yet, or a file
// this program may write. A folder or a write-protected file fails with a
// text that names the file.
Result<> check_database_path(const std::filesystem::path& path);

// SQLite's quick_check of an existing file, read-only, within `limit`. A
// damaged file fails with a text that says what is wrong, that the file was
// left as it is, and where its newest backup copy is.
Result<FileCheck> check_database_file(const std::filesystem::path& path,
                                      std::chrono::milliseconds limit = kFileCheckLimit);

// Verifies the applied steps by checksum, backs an existing database up,
// then applies each missing step in a transaction of its own. `migrations`
// is the built-in list; tests pass a prefix of it to build older files.
Result<> run_migrations(Connection& connection, const std::filesystem::path& database_path,
                        std::span<const Migration> migrations = builtin_migrations());

// Creates the roaming folder, opens `quillow.sqlite3` in it and migrates it.
// The result is not registered yet.
Result<std::shared_ptr<Database>> init_database(const App& app);

}  // namespace quillow::store
