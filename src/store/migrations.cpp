#include <store/migrations.h>

#include <store/sqlite.h>

#include <store/preferences.h>

#include <core/crypto.h>
#include <core/native_log.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillow::store {

std::string migration_checksum(std::string_view sql) { return sha256_hex(sql); }

std::filesystem::path backup_path(const std::filesystem::path& database_path, std::int64_t ms) {
  auto path = database_path;
  path.replace_extension(fmt::format("sqlite3.backup-{}", ms));
  return path;
}

namespace {

// The address the first migration's seed row holds (its text never changes).
constexpr std::string_view kSeedCustomizationUrl = "https://api.quillow.app/contact";

constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version INTEGER PRIMARY KEY NOT NULL, "
    "name TEXT NOT NULL, "
    "checksum TEXT NOT NULL, "
    "applied_at_ms INTEGER NOT NULL);";

Result<> verify_applied(Connection& connection, std::span<const Migration> migrations, std::int64_t current) {
  SQLite::Statement query(connection, "SELECT checksum FROM schema_migrations WHERE version = ?1");
  for (const auto& migration : migrations) {
    if (migration.version > current) break;
    query.reset();
    query.bind(1, static_cast<std::int64_t>(migration.version));
    bool matches = query.executeStep() && query.getColumn(0).isText() &&
                   query.getColumn(0).getString() == migration_checksum(migration.sql);
    if (!matches) {
      return std::unexpected(
          fmt::format("Migration checksum mismatch for {:03}_{}.", migration.version, migration.name));
    }
  }
  return {};
}

Result<> apply(Connection& connection, const Migration& migration) {
  // The write lock comes first, then the version is read again: of two
  // programs opening the file at once, only one applies each step.
  return transaction(
      connection,
      [&]() -> Result<> {
        SQLite::Statement applied(connection, "SELECT 1 FROM schema_migrations WHERE version = ?1");
        applied.bind(1, static_cast<std::int64_t>(migration.version));
        if (applied.executeStep()) return {};
        connection.exec(std::string(migration.sql));
        SQLite::Statement insert(
            connection,
            "INSERT INTO schema_migrations(version, name, checksum, applied_at_ms) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, static_cast<std::int64_t>(migration.version));
        insert.bind(2, std::string(migration.name));
        insert.bind(3, migration_checksum(migration.sql));
        insert.bind(4, static_cast<std::int64_t>(now_ms()));
        insert.exec();
        return {};
      },
      "BEGIN IMMEDIATE");
}

// The newest version recorded in an existing file, read without writing a
// byte to it (no bookkeeping table, no journal mode change); 0 when none.
Result<std::int64_t> recorded_version(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 0;
  return sql_guard([&]() -> Result<std::int64_t> {
    Connection probe(path.string(), SQLite::OPEN_READONLY);
    SQLite::Statement table(probe, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
    if (!table.executeStep()) return 0;
    SQLite::Statement query(probe, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    expect_row(query);
    return query.getColumn(0).getInt64();
  });
}

// The backup copy with the latest time beside the database, if any.
std::optional<std::filesystem::path> newest_backup(const std::filesystem::path& database_path) {
  const std::string prefix = backup_path(database_path, 0).filename().string();
  const std::string stem = prefix.substr(0, prefix.size() - 1);  // without the time's "0"
  std::optional<std::filesystem::path> newest;
  std::int64_t newest_ms = -1;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(database_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(stem) || name.size() == stem.size()) continue;
    const std::string digits = name.substr(stem.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.size() > 18)
      continue;
    if (const std::int64_t ms = std::stoll(digits); ms > newest_ms) newest_ms = ms, newest = entry.path();
  }
  return newest;
}

std::string damaged_file_text(const std::filesystem::path& path, std::string problem) {
  // quick_check names the schema before the first problem of each.
  constexpr std::string_view kHeader = "*** in database main ***\n";
  if (problem.starts_with(kHeader)) problem.erase(0, kHeader.size());
  std::replace(problem.begin(), problem.end(), '\n', ' ');
  std::string text =
      fmt::format("The database file {} is damaged ({}). It was left as it is, so that it can be recovered. ",
                  path.string(), problem);
  if (auto backup = newest_backup(path)) {
    return text + fmt::format("Its newest backup copy is {}.", backup->string());
  }
  return text + fmt::format(
                    "There is no backup copy of it: one is made in {}, named {}.backup- and the time, "
                    "before each upgrade of the file.",
                    path.parent_path().string(), path.filename().string());
}

// Ends a check at its deadline: between statements' steps through the
// progress handler, and inside SQLite's one long b-tree walk by an
// interrupt from a thread of its own.
class CheckDeadline {
 public:
  // `passed` is set when the deadline ended the check; it outlives this.
  CheckDeadline(sqlite3* db, std::chrono::milliseconds limit, std::atomic<bool>& passed)
      : db_(db), end_(std::chrono::steady_clock::now() + limit), passed_(passed), watchdog_([this] { watch(); }) {
    sqlite3_progress_handler(db_, 1000, &CheckDeadline::step, this);
  }
  ~CheckDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }

 private:
  static int step(void* self) {
    auto* deadline = static_cast<CheckDeadline*>(self);
    if (std::chrono::steady_clock::now() < deadline->end_) return 0;
    deadline->passed_ = true;
    return 1;
  }
  void watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, end_, [this] { return done_; })) return;
    passed_ = true;
    sqlite3_interrupt(db_);
  }

  sqlite3* db_;
  const std::chrono::steady_clock::time_point end_;
  std::atomic<bool>& passed_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watchdog_;  // last: it reads the members above
};

}  // namespace

Result<> check_database_path(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(fmt::format("The database file {} cannot be read: {}.", path.string(), ec.message()));
  }
  if (!std::filesystem::exists(status)) return {};
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(fmt::format("The database file {} is a folder, not a file.", path.string()));
  }
  // SQLite would open a file it may not write read-only, and fail only at the first change.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("The database file {} cannot be written: {}.", path.string(), std::strerror(errno)));
  }
  ::close(fd);
  return {};
}

Result<FileCheck> check_database_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return FileCheck::sound;
  // A read-only connection to a file in WAL mode creates its log and
  // shared-memory files but never removes them: a refused file keeps none
  // that the check made.
  std::vector<std::filesystem::path> made_here;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path beside = path.string() + suffix;
    if (!std::filesystem::exists(beside, ec)) made_here.push_back(std::move(beside));
  }
  const auto refuse = [&](std::string text) -> Result<FileCheck> {
    for (const auto& beside : made_here) std::filesystem::remove(beside, ec);
    return std::unexpected(std::move(text));
  };
  std::vector<std::string> problems;
  std::atomic<bool> passed{false};
  try {
    Connection probe(path.string(), SQLite::OPEN_READONLY);
    CheckDeadline deadline(probe.getHandle(), limit, passed);
    SQLite::Statement check(probe, "PRAGMA quick_check(10)");
    while (check.executeStep()) problems.push_back(check.getColumn(0).getString());
  } catch (const SQLite::Exception& e) {
    if (passed) return FileCheck::unfinished;
    const int code = e.getErrorCode();
    if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB) return refuse(std::string(e.what()));
    return refuse(damaged_file_text(path, e.what()));
  }
  if (problems.size() == 1 && problems.front() == "ok") return FileCheck::sound;
  if (problems.empty()) return refuse(damaged_file_text(path, "the check gave no answer"));
  return refuse(damaged_file_text(path, problems.front()));
}

Result<> run_migrations(Connection& connection, const std::filesystem::path& database_path,
                        std::span<const Migration> migrations) {
  const std::int64_t latest = migrations.empty() ? 0 : migrations.back().version;
  auto prepared = sql_guard([&]() -> Result<std::int64_t> {
    connection.exec(std::string(kCreateBookkeeping));
    SQLite::Statement query(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    expect_row(query);
    std::int64_t current = query.getColumn(0).getInt64();
    if (current > latest) {
      return std::unexpected(fmt::format("Database schema {} is newer than supported schema {}.", current, latest));
    }
    if (auto verified = verify_applied(connection, migrations, current); !verified) {
      return std::unexpected(verified.error());
    }
    return current;
  });
  if (!prepared) return std::unexpected(prepared.error());
  const std::int64_t current = *prepared;
  if (current == latest) return {};

  // An existing database is copied before anything changes; a new one has
  // nothing to lose.
  if (current > 0) {
    if (auto saved = backup_database(connection, backup_path(database_path, now_ms())); !saved) return saved;
  }
  for (const auto& migration : migrations) {
    if (migration.version <= current) continue;
    if (auto applied = apply(connection, migration); !applied) return applied;
  }
  return {};
}

Result<std::shared_ptr<Database>> init_database(const App& app) {
  const auto& roaming = app.paths().roaming;
  if (!roaming) return std::unexpected(roaming.error());
  std::error_code ec;
  std::filesystem::create_directories(*roaming, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", roaming->string(), ec.message()));
  auto path = *roaming / kDatabaseFileName;
  if (auto usable = check_database_path(path); !usable) return std::unexpected(usable.error());
  // A newer program's file is refused before anything may write to it.
  const auto migrations = builtin_migrations();
  const std::int64_t latest = migrations.empty() ? 0 : migrations.back().version;
  // Checked before anything may write to it: a damaged file is kept as it
  // is for the person to recover, never run on with defaults.
  auto checked = check_database_file(path);
  if (!checked) return std::unexpected(checked.error());
  if (*checked == FileCheck::unfinished) {
    native_log(app, fmt::format("[native] database-check unfinished after {} ms", kFileCheckLimit.count()));
  }
  auto recorded = recorded_version(path);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded > latest) {
    return std::unexpected(fmt::format("Database schema {} is newer than supported schema {}.", *recorded, latest));
  }
  auto connection = open_database(path);
  if (!connection) return std::unexpected(connection.error());
  if (auto migrated = run_migrations(**connection, path); !migrated) return std::unexpected(migrated.error());
  if (*recorded == 0) {
    // The seed row's text names the release service; a new file takes this
    // build's address, as the code default does.
    auto seeded = sql_guard([&]() -> Result<> {
      SQLite::Statement update(
          **connection, "UPDATE preferences SET customization_url = ?1 WHERE singleton = 1 AND customization_url = ?2");
      update.bind(1, default_preferences().customization_url);
      update.bind(2, std::string(kSeedCustomizationUrl));
      update.exec();
      return {};
    });
    if (!seeded) return std::unexpected(seeded.error());
  }
  return std::make_shared<Database>(std::move(path), std::move(*connection));
}

}  // namespace quillow::store
