#include <store/migrations.h>

#include <store/preferences.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <system_error>

namespace quillow::store {

std::string migration_checksum(std::string_view sql) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(sql.data(), sql.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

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
  return transaction(connection, [&]() -> Result<> {
    SQLite::Statement applied(connection, "SELECT 1 FROM schema_migrations WHERE version = ?1");
    applied.bind(1, static_cast<std::int64_t>(migration.version));
    if (applied.executeStep()) return {};
    connection.exec(std::string(migration.sql));
    SQLite::Statement insert(
        connection, "INSERT INTO schema_migrations(version, name, checksum, applied_at_ms) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, static_cast<std::int64_t>(migration.version));
    insert.bind(2, std::string(migration.name));
    insert.bind(3, migration_checksum(migration.sql));
    insert.bind(4, static_cast<std::int64_t>(now_ms()));
    insert.exec();
    return {};
  }, "BEGIN IMMEDIATE");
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

}  // namespace

Result<> run_migrations(Connection& connection, const std::filesystem::path& database_path,
                        std::span<const Migration> migrations) {
  const std::int64_t latest = migrations.empty() ? 0 : migrations.back().version;
  auto prepared = sql_guard([&]() -> Result<std::int64_t> {
    connection.exec(std::string(kCreateBookkeeping));
    SQLite::Statement query(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    expect_row(query);
    std::int64_t current = query.getColumn(0).getInt64();
    if (current > latest) {
      return std::unexpected(
          fmt::format("Database schema {} is newer than supported schema {}.", current, latest));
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
  // A newer program's file is refused before anything may write to it.
  const auto migrations = builtin_migrations();
  const std::int64_t latest = migrations.empty() ? 0 : migrations.back().version;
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
      SQLite::Statement update(**connection,
                               "UPDATE preferences SET customization_url = ?1 WHERE singleton = 1 AND customization_url = ?2");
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
