/*
 * Runs the application's whole start-up against a temporary folder and checks what it leaves in
 * the database, on disk, in the tray menu and in the error output. Where an earlier run matters,
 * prepare opens the database first and plants rows, and setup_application then opens it again and
 * has to cope with them. A failing start-at-login entry is reported and tolerated, while a
 * database that cannot be accepted or reconciled ends start-up with an error.
 */
#include "store_test_support.h"

#include <app/setup.h>
#include <store/preferences.h>

namespace quillow::store::testing {
namespace {

// Writes rows into the database of a TestApp before its setup runs, the way
// an earlier run left them.
void prepare(TestApp& t, const std::string& sql) {
  // init_database also creates the tables, so the SQL can rely on them. The handle stays local and
  // is not put into the app's state; setup must open the database for itself.
  auto database = init_database(*t.app).value();
  ASSERT_TRUE(database->with_connection([&](Connection& c) -> Result<> {
    c.exec(sql);
    return {};
  }));
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Names
// starting with a dot sort before letters: ".webp", ".zipper", "webp-run".
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreSetup, first_start_creates_the_database_in_the_roaming_folder) {
  TestApp t;
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config").string());
  // Shows that setup itself creates the folder and that the test support has not already done so.
  ASSERT_FALSE(std::filesystem::exists(t.roaming()));
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_TRUE(std::filesystem::is_regular_file(t.roaming() / "quillow.sqlite3"));
  auto& database = database_state(*t.app);
  EXPECT_EQ(database.path(), t.roaming() / "quillow.sqlite3");
  EXPECT_TRUE(load_preferences(database).value().companion_chatter_enabled);
  // Entry 1 is the show-or-hide item. It reads "Hide Pet" because the seed row has the pet
  // visible.
  EXPECT_EQ(t.shell.tray_menu()[1].text, "Hide Pet");
}

TEST(StoreSetup, tray_and_start_at_login_follow_the_saved_preferences) {
  TestApp t;
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config").string());
  // Each value differs from what a fresh database gives, so the tray and the entry can match only
  // if setup read the saved row.
  prepare(t, "UPDATE preferences SET locale = 'de', pet_visible = 0, launch_at_login = 1");
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_EQ(t.shell.tray_menu()[0].text, "Bedienfeld");
  EXPECT_EQ(t.shell.tray_menu()[1].text, "Haustier anzeigen");
  EXPECT_TRUE(std::filesystem::exists(t.dir.path() / "config" / "autostart" / "quillow.desktop"));

  // A patch holding the locale relabels the menu through the hook setup registers.
  Router router;
  quillow::register_commands(router);
  // Stays empty unless the router calls back, which lets the check below tell a missing answer
  // from a refused command.
  std::optional<CommandResult> answer;
  router.dispatch(*t.app,
                  {"patch_preferences", {{"patch", {{"locale", "en"}}}}, false, "control-panel", [&](CommandResult r) {
                     answer = std::move(r);
                   }});
  ASSERT_TRUE(answer && *answer);
  // The pet is still hidden, so the item keeps its "show" meaning and just changes language.
  EXPECT_EQ(t.shell.tray_menu()[1].text, "Show Pet");
}

TEST(StoreSetup, start_at_login_failure_is_reported_and_start_up_goes_on) {
  TestApp t;
  // A plain file where the configuration folder should be makes it impossible to create the
  // autostart folder below it.
  write_file(t.dir.path() / "config-file", "");
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config-file").string());
  ::testing::internal::CaptureStderr();
  auto result = setup_application(*t.app);
  // The capture is ended before the first assertion, so a failing assertion cannot leave the error
  // output redirected for later tests.
  auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(err.find("launch at login sync failed: "), std::string::npos) << err;
}

// Covers two clean-ups that start-up does: clearing clip paths in the database that no longer lead
// to a usable clip, and removing temporary files from the pet folders.
TEST(StoreSetup, stale_clip_paths_and_staging_leftovers_are_cleaned) {
  TestApp t;
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config").string());
  const auto pets = t.roaming() / "pets";
  const std::string a = kPetA, b = kPetB, archived = "2d8f0a8e-7f0b-4c3e-9a2b-0c6b1f7e9d11";
  // Builds the path as text without creating a file, so it can also name a clip that does not
  // exist, as for lick_paw.
  auto manifest = [&](const std::string& pet, const std::string& key) {
    return (pets / pet / key / "manifest.json").string();
  };
  write_clip(pets / a / "tease", "tease");
  write_clip(pets / a / "scratch", "scratch", 1);
  // Replaces the one frame of a complete clip with bytes that are no image. The manifest stays
  // valid, so checking the manifest alone would let this clip pass.
  write_file(pets / a / "scratch" / "0000.webp", "broken");
  // clang-format off
  prepare(t, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES "
             "('" + a + "', 'A', 'adopted', 1, 1), ('" + b + "', 'B', 'installed', 2, 2), "
             "('" + archived + "', 'C', 'archived', 3, 3), ('odd', 'D', 'adopted', 4, 4);"
             "INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, updated_at_ms) VALUES "
             "('" + a + "', 'tease', '" + manifest(a, "tease") + "', 1, 1), "
             "('" + a + "', 'sit_idle', ' ', 1, 1), "
             "('" + a + "', 'lick_paw', '" + manifest(a, "lick_paw") + "', 1, 1), "
             "('" + a + "', 'scratch', '" + manifest(a, "scratch") + "', 1, 1), "
             "('" + b + "', 'tease', '" + manifest(a, "tease") + "', 1, 1)");
  // clang-format on

  for (const auto& pet : {a, b, archived, std::string("odd")}) {
    write_file(pets / pet / ".zip-attempt", "zip");
    write_file(pets / pet / ".extract-attempt" / "tease" / "0000.webp", "frame");
    write_file(pets / pet / ".webp-run" / "frames" / "0000.webp", "frame");
    write_file(pets / pet / ".webp-", "exactly the prefix");
    write_file(pets / pet / "webp-run", "no dot");
    write_file(pets / pet / ".webp", "no hyphen");
    write_file(pets / pet / ".zipper", "no hyphen");
  }
  // A link in the pets folder leads out of it; nothing behind it is touched.
  const auto outside = t.dir.path() / "outside";
  write_file(outside / ".webp-keep", "not ours");
  write_file(outside / ".zip-keep", "not ours");
  std::filesystem::create_directory_symlink(outside, pets / "link");

  ASSERT_TRUE(setup_application(*t.app));

  // Takes the connection out of the callback for the query below. The reference is usable while
  // the app's database is open.
  auto& c = *[&] {
    Connection* raw = nullptr;
    (void)database_state(*t.app).with_connection([&](Connection& conn) -> Result<> {
      raw = &conn;
      return {};
    });
    return raw;
  }();
  // One path out of five survives. The others are blank, lead to no file, have a broken frame, or,
  // for pet b, point to a clip that is intact but lies in pet a's folder. ifnull turns a cleared
  // path into "-", since joining NULL would make the whole entry NULL and group_concat would skip
  // it.
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(pet_id || '/' || action_key || '=' || ifnull(playable_path, '-'), ' ') "
                    "FROM (SELECT * FROM pet_action ORDER BY pet_id, action_key)"),
            a + "/lick_paw=- " + a + "/scratch=- " + a + "/sit_idle=- " + a + "/tease=" + manifest(a, "tease") + " " +
                b + "/tease=-");

  const std::vector<std::string> swept_both = {".webp", ".zipper", "webp-run"};
  const std::vector<std::string> webp_swept_only = {".extract-attempt", ".webp", ".zip-attempt", ".zipper", "webp-run"};
  EXPECT_EQ(entries(pets / b), swept_both);
  // The scratch folder is still there: clearing an unusable path changes the database row and
  // leaves the clip's files alone.
  EXPECT_EQ(entries(pets / a), (std::vector<std::string>{".webp", ".zipper", "scratch", "tease", "webp-run"}));
  // Only active pets with a valid id lose their ZIP leftovers; every pet folder loses ".webp-".
  EXPECT_EQ(entries(pets / archived), webp_swept_only);
  EXPECT_EQ(entries(pets / "odd"), webp_swept_only);
  EXPECT_EQ(entries(outside), (std::vector<std::string>{".webp-keep", ".zip-keep"}));
}

// These errors must stop start-up early: no window has been opened and no database is registered
// in the app's state for other code to find.
TEST(StoreSetup, refused_databases_end_start_up_before_any_window) {
  struct Case {
    std::string sql;
    std::string error;
  };
  // Schema 22 is one above the supported 21. The changed checksum makes an applied migration
  // differ from the one in the code. In the last case the clip file is missing, so its path must
  // be cleared, and the trigger makes that update fail.
  const std::vector<Case> cases = {
      {"INSERT INTO schema_migrations VALUES (22, 'future', 'x', 1)",
       "database initialization failed: Database schema 22 is newer than supported schema 21."},
      {"UPDATE schema_migrations SET checksum = 'x' WHERE version = 7",
       "database initialization failed: Migration checksum mismatch for 007_pet_runtime."},
      {"INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('p', 'P', 'adopted', 1, 1);"
       "INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, updated_at_ms) VALUES "
       "('p', 'tease', '/nowhere/manifest.json', 1, 1);"
       "CREATE TRIGGER refuse BEFORE UPDATE ON pet_action BEGIN SELECT RAISE(ABORT, 'pet_action is read-only'); END",
       "asset reconciliation failed: pet_action is read-only"},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "config").string());
    // The rows go in after the migrations have run, so it is the second opening, inside setup,
    // that meets them.
    prepare(t, c.sql);
    auto result = setup_application(*t.app);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(t.shell.window_order().empty());
    EXPECT_FALSE(t.app->state().try_get<Database>());
    // The log line is written before the failure, so a refused start still leaves a trace.
    EXPECT_NE(t.log_text().find("[native] zonel-setup-enter"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillow::store::testing
