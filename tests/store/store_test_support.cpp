/*
 * Builds the database, router and files that the store tests run on, and turns command answers and
 * query results into plain values to compare. StoreApp opens a migrated database in a temporary
 * folder, registers it in the app's state and connects counting hooks to the commands; call then
 * sends a command through the router as a client would. The remaining helpers read single values
 * by SQL or write clip folders to disk.
 */
#include "store_test_support.h"

#include <fmt/format.h>

#include <fstream>

namespace quillow::store::testing {

// Looks at the top level of the folder alone and returns matches in no fixed order, so callers
// that need an order must sort.
std::vector<std::filesystem::path> OldDatabase::backups() const {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("quillow.sqlite3.backup-")) found.push_back(entry.path());
  }
  return found;
}

StoreApp::StoreApp() {
  // Set before any command can run, so start-at-login entries land in the test's own folder and
  // not in the user's configuration.
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config").string());
  db = init_database(*t.app).value();
  // The database has to be in the app's state before a command is dispatched, while db keeps a
  // handle for the tests' direct SQL.
  t.app->state().manage(db);
  // Both hooks capture this and write to its members, so the StoreApp must stay at the same
  // address while the router is in use.
  register_commands(router, {.locale_saved = [this](App&) { ++locale_hook_runs; },
                             .preferences_reloaded =
                                 [this](App&, const Preferences& reloaded) {
                                   reloaded_shortcuts.push_back(reloaded.screenshot_shortcut);
                                 }});
}

// The reference leaves the callback that handed it out, so tests can run SQL between commands. It
// must not outlive the database.
Connection& StoreApp::connection() {
  Connection* raw = nullptr;
  EXPECT_TRUE(db->with_connection([&](Connection& c) -> Result<> {
    raw = &c;
    return {};
  }));
  return *raw;
}

CommandResult StoreApp::call(const std::string& name, Json args) {
  std::optional<CommandResult> answer;
  // The callback writes to a local variable, so the command has to answer before dispatch returns.
  // An answer that has not come by then is recorded as a failure and replaced by an error, so the
  // caller still gets a result.
  router.dispatch(*t.app, CommandCall{name, std::move(args), false, "control-panel",
                                      [&](CommandResult r) { answer = std::move(r); }});
  EXPECT_TRUE(answer.has_value()) << name;
  return answer ? *answer : command_error("no answer");
}

std::string StoreApp::error_of(const std::string& name, Json args) {
  auto answer = call(name, std::move(args));
  EXPECT_FALSE(answer.has_value()) << name << " answered " << (answer ? answer->dump() : "");
  // The error is expected to be a JSON string; get throws for another type. An unexpected success
  // gives "", which also fails a comparison with a real message.
  return answer ? std::string() : answer.error().get<std::string>();
}

std::vector<std::string> StoreApp::event_names() const {
  std::vector<std::string> names;
  for (const auto& e : t.shell.events()) names.push_back(e.name);
  return names;
}

void StoreApp::add_pet(const std::string& id, const std::string& name, const std::string& status,
                       std::int64_t created_at, const std::optional<std::string>& pet_config) {
  // Parameter 5 is used twice, so the pet's updated_at equals its created_at.
  SQLite::Statement insert(connection(),
                           "INSERT INTO pet (id, name, status, pet_config, created_at, updated_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
  insert.bind(1, id);
  insert.bind(2, name);
  insert.bind(3, status);
  // Lets pet_config be given as a value or left out.
  bind_optional(insert, 4, pet_config);
  insert.bind(5, static_cast<std::int64_t>(created_at));
  insert.exec();
}

std::optional<std::string> text_of(Connection& connection, const std::string& sql) {
  SQLite::Statement query(connection, sql);
  // A query without rows and a NULL in the first column both give nullopt, so callers cannot tell
  // them apart.
  if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
  return query.getColumn(0).getString();
}

std::int64_t integer_of(Connection& connection, const std::string& sql) {
  SQLite::Statement query(connection, sql);
  EXPECT_TRUE(query.executeStep()) << sql;
  // SQLite reads NULL as 0 here. With no row at all, getColumn throws after the expectation has
  // failed.
  return query.getColumn(0).getInt64();
}

std::vector<std::string> column_names(Connection& connection, const std::string& table) {
  SQLite::Statement query(connection, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  query.bind(1, table);
  std::vector<std::string> names;
  while (query.executeStep()) names.push_back(query.getColumn(0).getString());
  return names;
}

// Creates missing parent folders and replaces existing content, so a test can also use it to spoil
// a file written earlier.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void write_clip(const std::filesystem::path& clip_folder, const std::string& key, int frames) {
  Json manifest = {{"version", 1}, {"clipKey", key}, {"fps", 12}, {"width", 256}, {"height", 256}, {"taskId", nullptr}};
  manifest["frames"] = Json::array();
  for (int i = 0; i < frames; ++i) {
    // Four digits with leading zeros, so frame 0 is "0000.webp" and sorting by name keeps the
    // frame order up to 9999.
    auto name = fmt::format("{:04}.webp", i);
    manifest["frames"].push_back(name);
    // The length is given because the header holds zero bytes. Without it the string would end at
    // the first one, after 5 of the 16 bytes.
    write_file(clip_folder / name, std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16));
  }
  write_file(clip_folder / "manifest.json", manifest.dump(2));
}

}  // namespace quillow::store::testing
