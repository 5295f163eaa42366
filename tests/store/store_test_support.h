#pragma once

#include <store/commands.h>
#include <store/database.h>
#include <store/migrations.h>
#include <store/sqlite.h>

#include <core/router.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillow::store::testing {

using quillow::testing::TempDir;
using quillow::testing::TestApp;

inline constexpr const char* kPetA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kPetB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A database file in a temporary folder, migrated up to `version`
// (0: nothing applied), for fixtures written in an older layout.
struct OldDatabase {
  explicit OldDatabase(std::int64_t version) {
    connection = std::move(open_database(path).value());
    if (version > 0) {
      EXPECT_TRUE(run_migrations(*connection, path, builtin_migrations().first(static_cast<std::size_t>(version))));
    }
  }
  // Applies the rest of the built-in list, as a start of this program would.
  Result<> migrate() { return run_migrations(*connection, path); }
  std::vector<std::filesystem::path> backups() const;

  TempDir dir;
  std::filesystem::path path = dir.path() / "quillow.sqlite3";
  OwnedConnection connection;
};

// An application over a recording shell with its database registered and
// the store's commands on a router. Start at login writes below the temp
// folder.
struct StoreApp {
  StoreApp();
  Database& database() const { return *db; }
  Connection& connection();  // for fixtures; outside the database lock
  // Runs a command the way the page does; the answer or its error.
  CommandResult call(const std::string& name, Json args = Json::object());
  std::string error_of(const std::string& name, Json args = Json::object());
  std::vector<std::string> event_names() const;
  std::filesystem::path pets() const { return t.roaming() / "pets"; }
  std::filesystem::path autostart_entry() const { return t.dir.path() / "config" / "autostart" / "quillow.desktop"; }

  void add_pet(const std::string& id, const std::string& name, const std::string& status, std::int64_t created_at,
               const std::optional<std::string>& pet_config = std::nullopt);

  TestApp t;
  std::shared_ptr<Database> db;
  Router router;
  int locale_hook_runs = 0;
  // The screenshot shortcut of each reloaded record, in order.
  std::vector<std::string> reloaded_shortcuts;
};

// Query helpers on a connection: the first column of the first row.
std::optional<std::string> text_of(Connection& connection, const std::string& sql);
std::int64_t integer_of(Connection& connection, const std::string& sql);
std::vector<std::string> column_names(Connection& connection, const std::string& table);

// A clip folder that passes the clip check: manifest.json and its frames.
void write_clip(const std::filesystem::path& clip_folder, const std::string& key, int frames = 2);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quillow::store::testing
