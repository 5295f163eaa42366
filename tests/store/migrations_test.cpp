/*
 * Takes databases from chosen old schema versions through the migrations and checks the resulting
 * schema, the converted rows, the backups and the refusals. OldDatabase(n) gives a file with the
 * first n steps applied; a test then adds or tampers with rows, runs the remaining steps and reads
 * the result. Passing builtin_migrations().first(n) stops a run early, which lets a test look at
 * tables and columns that later steps remove. Other tests start from init_database or from several
 * connections at once. The steps are recorded by version, name and checksum in schema_migrations,
 * which the assertions use to tell how far a run got.
 */
#include "store_test_support.h"

#include <store/migrations.h>
#include <store/preferences.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <regex>

namespace quillow::store::testing {
namespace {

TEST(Migrations, built_in_texts_are_pinned_by_their_checksums) {
  // A released text never changes: databases that applied it keep this sum.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"initial", "09aa2acbde9d7be285cd85e65d3e308f4fa48c554f15bb88723403a7b0b0070b"},
      {"align_pet_schema", "4bbd9bb5d9c7c471d282ae2b51047925ac5bd9539ad2091f96dd7c87dc7af277"},
      {"drop_pet_user_id", "2ca89e2c3b89fd3ddfcb87d6b4614b7c5f66c3cf89bedf81f3029d6a8d3f648a"},
      {"drop_pet_cloud_order_fields", "596c3019c680752832a8613161472fa093d7eaee8277b881efdd48c9b01960a4"},
      {"pet_adopted_at", "21d3a9e570331947b4c2feb583b3b392974b44c2c2e8df4db3d319fda01409a7"},
      {"pet_action", "8a6a8425b37a73d0ff55d555cad91de27ab269a8104d50bd2f593adc213a39e7"},
      {"pet_runtime", "05534f992630137f77d88993e787bdd1bc2ff256993df48f3783087fbd80823a"},
      {"collapse_pet_action", "0cf3952dc8bd78e749f8856a886df9a12ae8ff5f720d54b71259ec8112a6da6a"},
      {"pet_template_pet_id", "b2bde5c2cf10a901bea8318f834ed745ade58894123e631111afd7252c9a8f37"},
      {"pet_action_raw_url", "c54bd43ecaf78513d5600222221e613b3f5b92ea994c3387dbd60d1fd1c6c74f"},
      {"pet_action_playable_path", "f08433a5a5d6a505cb27c6305db9c68f6f7a9802182bbaec42796e65c6bfc2dc"},
      {"rename_catalog_storage", "c87967e7dea034a3d6b81a1247f849dd73cd226e0d2349162b168e2126aa7e10"},
      {"merge_selected_into_active_pet", "2771b3c9d340ec65c3eac7e9e6c53a9c4251ab59d38ea5f90244330a2a97ad5b"},
      {"pet_action_task_id", "1a71fc7e74b1d42847948fa404c115f057fbc7bb909931774254c86499b9e94a"},
      {"drop_pet_template_pet_id", "16699b756ef9387189467ae682325c7a2717815505ed5b991c79abb7f1c4abc2"},
      {"drop_pet_adopted_at", "531f095f58b4f4657d42b96688e4703b5815b944cd1ae45c190515ae31134c20"},
      {"action_lifecycle", "c41cc2f5d165ba5b428f311a8785f7d27ecb97ccea6de98e6f25f18c213083b3"},
      {"playable_zip_url", "94cd115f3fc15035214d9ae0e619466936e1bda000b62b02a83edf77b053cceb"},
      {"pet_screen_color", "4ccb79020f1771aeb38629baa898f71a825cc06036e3f4bba186f623774745de"},
      {"typing_companion", "7a453e49f89f561b02b80849cb00cd16d62900823eef1ff3a6e9507af71d090f"},
      {"pet_action_teach_request", "5cd8f431e31c103a36fe4a430cebb07b10a7424e903a4393f6f6f47349dbc8dc"},
  };
  auto list = builtin_migrations();
  // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Versions run from 1 without gaps, so a step's place in the list is its version less one:
    // "pet_action" at index 5 is version 6. A new step goes at the end.
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(list[i].name, expected[i].first);
    EXPECT_EQ(migration_checksum(list[i].sql), expected[i].second) << list[i].name;
    // The texts keep CR LF line breaks; a checkout that converted them breaks the sums.
    EXPECT_EQ(std::regex_search(std::string(list[i].sql), std::regex("[^\r]\n")), false) << list[i].name;
  }
  EXPECT_EQ(migration_checksum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Migrations, first_start_creates_the_database_with_every_migration_and_the_seed_row) {
  TestApp t;
  auto database = init_database(*t.app);
  ASSERT_TRUE(database) << database.error();
  EXPECT_EQ((*database)->path(), t.roaming() / "quillow.sqlite3");
  EXPECT_TRUE(std::filesystem::is_regular_file(t.roaming() / "quillow.sqlite3"));

  auto checked = (*database)->with_connection([&](Connection& c) -> Result<> {
    SQLite::Statement rows(c, "SELECT version, name, checksum, applied_at_ms FROM schema_migrations ORDER BY version");
    // Walks the recorded rows and the built-in list in step, both in version order; the
    // executeStep after the loop must find no further row.
    for (const auto& migration : builtin_migrations()) {
      EXPECT_TRUE(rows.executeStep());
      EXPECT_EQ(rows.getColumn(0).getInt64(), migration.version);
      EXPECT_EQ(rows.getColumn(1).getString(), migration.name);
      EXPECT_EQ(rows.getColumn(2).getString(), migration_checksum(migration.sql));
      EXPECT_GT(rows.getColumn(3).getInt64(), 0);
    }
    EXPECT_FALSE(rows.executeStep());

    SQLite::Statement seed(c, "SELECT * FROM preferences");
    EXPECT_TRUE(seed.executeStep());
    std::vector<std::string> values;
    // Reads the values as text in column order, so a changed default or a moved column both show
    // up here. The last five, "0", "1", "0", "0", "1", are dev_pet_region_overlay, pet_visible,
    // click_through, updated_at_ms and typing_companion_enabled.
    for (int i = 0; i < seed.getColumnCount(); ++i) values.push_back(seed.getColumn(i).getString());
    // clang-format off
    EXPECT_EQ(values, (std::vector<std::string>{"1", "", "0.8", "300", "minutes", "1", "1", "0", "cute", "", "120.0",
                                                "120.0", "google", "", "system", "", "CommandOrControl+Shift+S",
                                                default_preferences().customization_url, "0", "1", "0", "0", "1"}));
    // clang-format on
    EXPECT_FALSE(seed.executeStep());
    for (const char* table : {"app_state", "tasks", "reminder_rules", "pet", "pet_runtime", "pet_action"}) {
      EXPECT_EQ(integer_of(c, fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
    }
    EXPECT_EQ(text_of(c, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(integer_of(c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(integer_of(c, "PRAGMA synchronous"), 1);  // NORMAL
    return {};
  });
  EXPECT_TRUE(checked);
  // A database that has just been created has nothing worth copying, so the first start must not
  // leave a backup although it runs every step.
  for (const auto& entry : std::filesystem::directory_iterator(t.roaming())) {
    EXPECT_FALSE(entry.path().filename().string().contains("backup")) << entry.path();
  }
}

TEST(Migrations, final_schema_has_the_columns_in_their_order) {
  // Built with the first 20 steps, so the column lists below describe version 20. Order matters as
  // well as names, since INSERT statements without a column list and SELECT * depend on it.
  OldDatabase db(20);
  auto& c = *db.connection;
  // clang-format off
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"app_state", {"key", "value", "updated_at_ms"}},
      {"preferences",
       {"singleton", "locale", "scale", "sleep_after_seconds", "sleep_unit", "companion_chatter_enabled",
        "reminder_sound_enabled", "launch_at_login", "ui_theme", "active_pet_id", "window_x", "window_y",
        "search_engine", "custom_search_url", "search_open_method", "search_open_app", "screenshot_shortcut",
        "customization_url", "dev_pet_region_overlay", "pet_visible", "click_through", "updated_at_ms",
        "typing_companion_enabled"}},
      {"tasks", {"id", "title", "note", "due_at_ms", "enabled", "done", "created_at_ms", "sort_order"}},
      {"reminder_rules", {"id", "enabled", "minutes", "message", "sort_order"}},
      {"pet",
       {"id", "name", "species", "breed", "sex", "avatar_url", "status", "is_public", "pet_config", "default_action_id",
        "created_at", "updated_at", "screen_color"}},
      {"pet_runtime",
       {"pet_id", "default_position_x", "default_position_y", "anchor_x", "anchor_y", "hitbox_x", "hitbox_y",
        "hitbox_width", "hitbox_height", "sleep_symbol_area", "updated_at_ms"}},
      {"pet_action",
       {"pet_id", "action_key", "raw_url", "playable_path", "created_at_ms", "updated_at_ms", "task_id",
        "playable_zip_url"}},
      {"schema_migrations", {"version", "name", "checksum", "applied_at_ms"}},
  };
  // clang-format on
  for (const auto& [table, columns] : tables) EXPECT_EQ(column_names(c, table), columns) << table;
  // The filter hides SQLite's own objects, such as the automatic indexes behind primary keys.
  // Sorting by type puts "index" entries before "table" entries in the expected list.
  SQLite::Statement others(c,
                           "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
  std::vector<std::string> objects;
  while (others.executeStep())
    objects.push_back(others.getColumn(0).getString() + " " + others.getColumn(1).getString());
  EXPECT_EQ(objects,
            (std::vector<std::string>{"index pet_action_pet_id_idx", "index pet_public_status_idx", "table app_state",
                                      "table pet", "table pet_action", "table pet_runtime", "table preferences",
                                      "table reminder_rules", "table schema_migrations", "table tasks"}));
}

TEST(Migrations, current_database_is_verified_without_a_write_or_a_backup) {
  // Uses the size of the list instead of a number, so the test still means "up to date" after a
  // step is added.
  OldDatabase db(static_cast<std::int64_t>(builtin_migrations().size()));
  // getTotalChanges counts from the moment a connection opens. Building the database wrote rows
  // through this one, so only a fresh connection can show 0 after the check.
  db.connection.reset();
  auto reopened = open_database(db.path).value();
  ASSERT_TRUE(run_migrations(*reopened, db.path));
  EXPECT_EQ(reopened->getTotalChanges(), 0);
  EXPECT_TRUE(db.backups().empty());
}

TEST(Migrations, older_database_is_backed_up_once_then_migrated_step_by_step) {
  OldDatabase db(12);
  db.connection->exec("INSERT INTO tasks VALUES ('t1', 'Walk', '', 0, 0, 0, 5, 0)");
  // Taken before the run, as the lower bound for both the backup's stamp and the applied_at_ms of
  // the new rows.
  const auto started = now_ms();
  ASSERT_TRUE(db.migrate());

  auto backups = db.backups();
  // Nine steps are pending, yet one copy is made for the whole run, not one for each step.
  ASSERT_EQ(backups.size(), 1u);
  // The backup sits under the database's name plus ".backup-" and a time in milliseconds. Cutting
  // off the prefix leaves the digits, which must lie between the start of the run and now.
  auto stamp = std::stoll(backups[0].filename().string().substr(std::string("quillow.sqlite3.backup-").size()));
  EXPECT_GE(stamp, started);
  EXPECT_LE(stamp, now_ms());
  // The copy holds the database as it was before the first pending step.
  auto copy = open_database(backups[0]).value();
  EXPECT_EQ(integer_of(*copy, "SELECT MAX(version) FROM schema_migrations"), 12);
  EXPECT_EQ(text_of(*copy, "SELECT title FROM tasks"), "Walk");

  auto& c = *db.connection;
  // With 21 built-in steps this is 21 - 12 = 9. The second count repeats it with the time
  // condition, so each new row must have been stamped during this run.
  const auto pending = static_cast<std::int64_t>(builtin_migrations().size()) - 12;
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM schema_migrations WHERE version > 12"), pending);
  EXPECT_EQ(
      integer_of(
          c, fmt::format("SELECT COUNT(*) FROM schema_migrations WHERE version > 12 AND applied_at_ms >= {}", started)),
      pending);
  EXPECT_EQ(text_of(c, "SELECT title FROM tasks"), "Walk");
}

TEST(Migrations, refused_databases_are_left_as_they_were) {
  struct Case {
    std::int64_t version;
    const char* tamper;
    std::string error;
  };
  // The first case has a version above the newest known one. In the second, a missing row in the
  // middle counts as a mismatch, and the message pads the version to three digits: 3 becomes 003.
  // The last two show that sums are compared exactly, including letter case and trailing spaces.
  // The first case names 21 and 22 outright, so it has to move along when a step is added.
  const std::vector<Case> cases = {
      {21, "INSERT INTO schema_migrations VALUES (22, 'future', 'x', 1)",
       "Database schema 22 is newer than supported schema 21."},
      {5, "DELETE FROM schema_migrations WHERE version = 3", "Migration checksum mismatch for 003_drop_pet_user_id."},
      {7, "UPDATE schema_migrations SET checksum = upper(checksum) WHERE version = 7",
       "Migration checksum mismatch for 007_pet_runtime."},
      {12, "UPDATE schema_migrations SET checksum = checksum || ' ' WHERE version = 12",
       "Migration checksum mismatch for 012_rename_catalog_storage."},
  };
  for (const auto& c : cases) {
    OldDatabase db(c.version);
    db.connection->exec(c.tamper);
    auto before = integer_of(*db.connection, "SELECT COUNT(*) FROM schema_migrations");
    // Read after the tampering, so that the tampering's own write is not counted against the
    // migration run.
    auto changes = db.connection->getTotalChanges();
    auto result = db.migrate();
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    // Three of these databases also have pending steps, so the recorded history must be checked
    // before the first step runs and before a backup is made.
    EXPECT_EQ(db.connection->getTotalChanges(), changes) << c.error;
    EXPECT_EQ(integer_of(*db.connection, "SELECT COUNT(*) FROM schema_migrations"), before);
    EXPECT_TRUE(db.backups().empty()) << c.error;
  }
}

TEST(Migrations, a_newer_schema_file_is_refused_without_a_byte_changed) {
  TestApp t;
  std::filesystem::create_directories(t.roaming());
  const auto path = t.roaming() / "quillow.sqlite3";
  {
    // Opened directly instead of with open_database, which would switch the file to WAL. The inner
    // scope closes the connection before the bytes are read.
    Connection c(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    c.exec(
        "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY NOT NULL, name TEXT NOT NULL, "
        "checksum TEXT NOT NULL, applied_at_ms INTEGER NOT NULL);"
        "INSERT INTO schema_migrations VALUES (999, 'future', 'x', 1);");
  }
  auto read_all = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = read_all();
  auto database = init_database(*t.app);
  ASSERT_FALSE(database);
  EXPECT_EQ(database.error(),
            fmt::format("Database schema 999 is newer than supported schema {}.", builtin_migrations().back().version));
  EXPECT_EQ(read_all(), before);  // still in rollback-journal mode, nothing recorded
  EXPECT_FALSE(std::filesystem::exists(t.roaming() / "quillow.sqlite3-wal"));
}

TEST(Migrations, two_openers_at_once_apply_each_step_once) {
  TestApp t;
  std::filesystem::create_directories(t.roaming());
  const auto path = t.roaming() / "quillow.sqlite3";
  // Whether the openers really collide depends on thread timing, so the race is tried several
  // times on a new file.
  for (int round = 0; round < 5; ++round) {
    // The previous round's connections are locals of the loop body and are closed by now, so no
    // open handle still refers to the removed file.
    std::filesystem::remove(path);
    std::vector<OwnedConnection> connections;
    // All three are opened before a migration starts, so each begins with an empty database and
    // believes that it has every step to do.
    for (int i = 0; i < 3; ++i) connections.push_back(open_database(path).value());
    std::vector<std::future<Result<>>> openers;
    for (auto& connection : connections) {
      // launch::async forces a thread for each run; the default policy could put the work off
      // until get() and run it one after another. The lambdas refer to elements of connections,
      // which must not grow or go away before the futures are done.
      openers.push_back(
          std::async(std::launch::async, [&]() -> Result<> { return run_migrations(*connection, path); }));
    }
    // Every opener must succeed, including those that find a step already applied by another. An
    // opener that worked from an outdated list of pending steps would fail here on a repeated
    // step.
    for (auto& o : openers) {
      auto r = o.get();
      EXPECT_TRUE(r) << r.error();
    }
    auto c = open_database(path).value();
    EXPECT_EQ(integer_of(*c, "SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(builtin_migrations().size()));
    EXPECT_EQ(integer_of(*c, "SELECT COUNT(*) FROM preferences"), 1);
  }
}

TEST(Migrations, failed_migration_keeps_previous_version) {
  OldDatabase db(13);
  auto& c = *db.connection;
  c.exec("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('p', 'Mochi', 'adopted', 1, 1)");
  // Migration 14 adds this column; a file that already has it cannot take 14.
  c.exec("ALTER TABLE pet_action ADD COLUMN task_id TEXT");
  auto result = db.migrate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "duplicate column name: task_id");
  // Step 14 failed, so its row must not be recorded; the version stays at 13 and a later start
  // would try the same step again.
  EXPECT_EQ(integer_of(c, "SELECT MAX(version) FROM schema_migrations"), 13);
  EXPECT_EQ(text_of(c, "SELECT name FROM pet"), "Mochi");
  // The copy is made before the first pending step and is kept when the run fails.
  EXPECT_EQ(db.backups().size(), 1u);
}

TEST(Migrations, migration_failing_half_way_leaves_none_of_its_statements) {
  // Migration 4 drops three columns; an index on the last one stops it after
  // the first two drops ran.
  OldDatabase db(3);
  auto& c = *db.connection;
  // SQLite refuses to drop a column that an index uses, which makes the last of the three drops
  // fail.
  c.exec("CREATE INDEX pet_payment_idx ON pet (payment_id)");
  auto result = db.migrate();
  ASSERT_FALSE(result);
  // Looks only for the column name, because the rest of the message is SQLite's own wording.
  EXPECT_NE(result.error().find("payment_id"), std::string::npos) << result.error();
  EXPECT_EQ(integer_of(c, "SELECT MAX(version) FROM schema_migrations"), 3);
  auto columns = column_names(c, "pet");
  // SQLite rolls back schema changes like row changes, so the two columns already dropped must be
  // back if the whole step ran in one transaction.
  for (const char* kept : {"creator_recognition", "delivery_at", "payment_id"}) {
    EXPECT_NE(std::find(columns.begin(), columns.end(), kept), columns.end()) << kept;
  }
  // The next start resumes at the failed step once the cause is gone.
  c.exec("DROP INDEX pet_payment_idx");
  ASSERT_TRUE(db.migrate());
  EXPECT_EQ(integer_of(c, "SELECT MAX(version) FROM schema_migrations"), 21);
  // Each run that finds pending steps makes its own copy: one from the failed run and one from the
  // run that resumed.
  EXPECT_EQ(db.backups().size(), 2u);
}

TEST(Migrations, older_pet_tables_move_into_the_pet_records) {
  OldDatabase db(1);
  auto& c = *db.connection;
  // Each pet covers one combination: 'inst' is both installed and adopted, 'plain' is installed
  // but has no name, and 'adop' is only adopted. The two assets differ in having a URL or an empty
  // one. The 'acct' list is inserted out of order and with a shared position, and the 'guest'
  // entry holds an array instead of an object.
  c.exec(R"sql(
    INSERT INTO installed_pets VALUES ('inst', 'catalog', 'v3', '/m/manifest.json', '/a/avatar.png', 100, 150);
    INSERT INTO installed_pets VALUES ('plain', 'account', 'account', '', NULL, 200, 250);
    INSERT INTO pet_names VALUES ('inst', 'Mochi', 1);
    INSERT INTO pet_names VALUES ('adop', 'Biscuit', 1);
    INSERT INTO adopted_pets VALUES ('adop', 300);
    INSERT INTO adopted_pets VALUES ('inst', 999);
    INSERT INTO action_assets VALUES ('inst', 'tease', 'https://cdn/t.mp4', '/s/t.mp4', '/f/t', 'v3', 'abc', 2,
                                      'ready', 42, NULL, 160);
    INSERT INTO action_assets VALUES ('inst', 'sleep_loop', '', '/s/s.mp4', NULL, 'v3', 'def', 2, 'failed', 7,
                                      'boom', 170);
    INSERT INTO catalog_pets VALUES ('acct', 'b', 2, '{"id":"b"}', 'v1', 10);
    INSERT INTO catalog_pets VALUES ('acct', 'a', 1, '{"id":"a"}', 'v1', 30);
    INSERT INTO catalog_pets VALUES ('acct', 'c', 1, '{"id":"c"}', 'v1', 20);
    INSERT INTO catalog_pets VALUES ('guest', 'z', 0, '[1,2]', 'v1', 5);
  )sql");

  // Up to the first action table, which is built from the assets.
  ASSERT_TRUE(run_migrations(c, db.path, builtin_migrations().first(6)));
  // The state after six steps has to be checked now, since later steps remove the asset rows and
  // adopted_at.
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'installed_pets'"), 0);
  {
    // Only two rows are stepped, so this statement never runs to its end. The block destroys it
    // before the remaining steps run, because SQLite refuses to drop a table while a read on the
    // same connection is unfinished.
    SQLite::Statement assets(
        c, "SELECT id, r2_key, public_url, sub_type, metadata, created_at FROM pet_asset ORDER BY id");
    ASSERT_TRUE(assets.executeStep());
    EXPECT_EQ(assets.getColumn(0).getString(), "inst:action_raw:sleep_loop");
    EXPECT_EQ(assets.getColumn(1).getString(), "/s/s.mp4");  // an empty URL falls back to the path
    // Parsed before comparing, so key order and spacing do not matter. The old columns move into
    // the document: 'def' becomes sha256, 7 becomes byteCount, and the NULL frames path becomes a
    // JSON null.
    EXPECT_EQ(Json::parse(assets.getColumn(4).getString()),
              Json::parse(R"({"sha256":"def","byteCount":7,"desktop":{"packageVersion":"v3","processingVersion":2,
                "installStatus":"failed","sourcePath":"/s/s.mp4","framesPath":null,"errorMessage":"boom"}})"));
    EXPECT_EQ(assets.getColumn(5).getInt64(), 170);
    ASSERT_TRUE(assets.executeStep());
    // This is 'tease', which has a URL, so the URL is taken for both columns and '/s/t.mp4' is not
    // used as the key.
    EXPECT_EQ(assets.getColumn(1).getString(), "https://cdn/t.mp4");
    EXPECT_EQ(assets.getColumn(2).getString(), "https://cdn/t.mp4");
  }
  // An asset's id joins the pet, "action_raw" and the action with colons, and each action row
  // points to its asset by that id. The ordered subquery gives group_concat a steady order.
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(action_id || '=' || raw_asset_id, ',') FROM "
                    "(SELECT * FROM pet_action ORDER BY action_id)"),
            "sleep_loop=inst:action_raw:sleep_loop,tease=inst:action_raw:tease");
  // The installation time wins where both exist: 'inst' gets 100, not the 999 from adopted_pets.
  // 'adop' has only its adoption time, 300.
  EXPECT_EQ(text_of(c, "SELECT group_concat(id || ':' || adopted_at, ',') FROM (SELECT * FROM pet ORDER BY id)"),
            "adop:300,inst:100,plain:200");

  // Continues from version 6 on the same connection, so the steps after it work on the records
  // checked above.
  auto migrated = db.migrate();
  ASSERT_TRUE(migrated) << migrated.error();
  SQLite::Statement pets(c,
                         "SELECT id, name, status, is_public, pet_config, created_at, updated_at FROM pet ORDER BY id");
  ASSERT_TRUE(pets.executeStep());
  EXPECT_EQ(pets.getColumn(0).getString(), "adop");
  EXPECT_EQ(pets.getColumn(1).getString(), "Biscuit");
  EXPECT_EQ(pets.getColumn(2).getString(), "adopted");
  // A pet that was only adopted has no package details, so its config stays NULL, and its adoption
  // time of 300 serves as both created_at and updated_at.
  EXPECT_TRUE(pets.getColumn(4).isNull());
  EXPECT_EQ(pets.getColumn(5).getInt64(), 300);
  EXPECT_EQ(pets.getColumn(6).getInt64(), 300);
  ASSERT_TRUE(pets.executeStep());
  EXPECT_EQ(pets.getColumn(0).getString(), "inst");
  EXPECT_EQ(pets.getColumn(1).getString(), "Mochi");
  // Being installed takes precedence over the row in adopted_pets.
  EXPECT_EQ(pets.getColumn(2).getString(), "installed");
  EXPECT_EQ(pets.getColumn(3).getInt(), 0);
  // Migration 12 renamed the "catalog" source; it also stamps the row.
  EXPECT_EQ(Json::parse(pets.getColumn(4).getString()),
            Json::parse(R"({"desktop":{"source":"pet-list","packageVersion":"v3","manifestPath":"/m/manifest.json",
              "avatarPath":"/a/avatar.png"}})"));
  EXPECT_EQ(pets.getColumn(5).getInt64(), 100);
  EXPECT_GT(pets.getColumn(6).getInt64(), 150);
  ASSERT_TRUE(pets.executeStep());
  // 'plain' has no row in pet_names and falls back to "Pet". Its source is "account", which
  // migration 12 does not rename, so updated_at keeps the old 250.
  EXPECT_EQ(pets.getColumn(1).getString(), "Pet");
  EXPECT_EQ(Json::parse(pets.getColumn(4).getString())["desktop"]["avatarPath"], nullptr);
  EXPECT_EQ(pets.getColumn(6).getInt64(), 250);
  EXPECT_FALSE(pets.executeStep());

  // The rows of one account become a single document. Entries follow their stored position, so 'a'
  // and 'c' at 1 come before 'b' at 2, and fetchedAtMs is the latest of 10, 30 and 20.
  EXPECT_EQ(Json::parse(text_of(c, "SELECT value FROM app_state WHERE key = 'pet-list:acct'").value()),
            Json::parse(R"({"fetchedAtMs":30,"pets":[{"id":"a"},{"id":"c"},{"id":"b"}]})"));
  EXPECT_EQ(integer_of(c, "SELECT updated_at_ms FROM app_state WHERE key = 'pet-list:acct'"), 30);
  // The payload is embedded as JSON, not as a quoted string, so the array [1,2] becomes one
  // element of the list.
  EXPECT_EQ(Json::parse(text_of(c, "SELECT value FROM app_state WHERE key = 'pet-list:guest'").value())["pets"],
            Json::parse("[[1,2]]"));
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM app_state WHERE key GLOB 'catalog:*'"), 0);
  // The assets and the first action rows are discarded by migration 8.
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM pet_action"), 0);
}

TEST(Migrations, catalog_storage_is_renamed_and_other_documents_stay) {
  OldDatabase db(11);
  auto& c = *db.connection;
  // 'pet-list:acct' already holds the name that 'catalog:acct' will be renamed to, and
  // 'Catalog:keep' differs from the prefix only in case. Among the pets only 'a' has the source to
  // rename; 'c' holds text that is not JSON and 'd' holds NULL, and neither may stop the
  // migration.
  c.exec(R"sql(
    INSERT INTO app_state VALUES ('catalog:acct', '{"pets":[]}', 7);
    INSERT INTO app_state VALUES ('pet-list:acct', 'older', 1);
    INSERT INTO app_state VALUES ('Catalog:keep', 'x', 1);
    INSERT INTO app_state VALUES ('pet_position', '{"x":1,"y":2}', 3);
    INSERT INTO pet (id, name, status, pet_config, created_at, updated_at) VALUES
      ('a', 'A', 'adopted', '{"desktop":{"source":"catalog","poses":[]},"other":1}', 1, 1),
      ('b', 'B', 'adopted', '{"desktop":{"source":"account"}}', 1, 1),
      ('c', 'C', 'adopted', 'not json', 1, 1),
      ('d', 'D', 'adopted', NULL, 1, 1);
  )sql");
  ASSERT_TRUE(db.migrate());
  // The renamed document replaces the older one under the same key, while the capitalised key
  // stays. It sorts first because SQLite compares text by bytes by default.
  EXPECT_EQ(text_of(c, "SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM app_state ORDER BY key)"),
            R"(Catalog:keep=x pet-list:acct={"pets":[]} pet_position={"x":1,"y":2})");
  EXPECT_EQ(Json::parse(text_of(c, "SELECT pet_config FROM pet WHERE id = 'a'").value()),
            Json::parse(R"({"desktop":{"source":"pet-list","poses":[]},"other":1})"));
  EXPECT_GT(integer_of(c, "SELECT updated_at FROM pet WHERE id = 'a'"), 1);
  // Only a row whose config really changed is stamped; 'b', 'c' and 'd' keep their time of 1.
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM pet WHERE id != 'a' AND updated_at = 1"), 3);
  EXPECT_EQ(text_of(c, "SELECT pet_config FROM pet WHERE id = 'c'"), "not json");
}

TEST(Migrations, selected_pet_is_merged_only_into_a_blank_active_pet) {
  // Each case gives the active pet, the selected pet and the expected result. Two spaces count as
  // blank and are replaced, but a real value is kept exactly, with the spaces around it: " act "
  // is not trimmed.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", "sel", "sel"}, {"  ", "sel", "sel"}, {"act", "sel", "act"}, {" act ", "", " act "}};
  for (const auto& [active, selected, expected] : cases) {
    OldDatabase db(12);
    SQLite::Statement update(*db.connection, "UPDATE preferences SET active_pet_id = ?1, selected_pet_id = ?2");
    update.bind(1, active);
    update.bind(2, selected);
    update.exec();
    ASSERT_TRUE(db.migrate());
    EXPECT_EQ(text_of(*db.connection, "SELECT active_pet_id FROM preferences"), expected) << "[" << active << "]";
    // The old column must be gone after the merge, so active_pet_id is the only place left that
    // records the choice.
    auto columns = column_names(*db.connection, "preferences");
    EXPECT_EQ(std::find(columns.begin(), columns.end(), "selected_pet_id"), columns.end());
  }
}

TEST(Migrations, adopted_at_follows_the_status_while_it_exists) {
  // Starts at version 4, just before the step that adds adopted_at, and runs that step alone
  // because a later one drops the column again.
  OldDatabase db(4);
  db.connection->exec(R"sql(
    INSERT INTO pet (id, name, status, created_at, updated_at) VALUES
      ('a', 'A', 'adopted', 10, 11), ('b', 'B', 'installing', 20, 21), ('c', 'C', 'archived', 30, 31);
  )sql");
  ASSERT_TRUE(run_migrations(*db.connection, db.path, builtin_migrations().first(5)));
  // An adopted or installing pet takes its created_at, so 'a' gets 10 and not its updated_at of
  // 11, while the archived 'c' gets NULL. Without ifnull the joined text for 'c' would be NULL,
  // and group_concat would leave it out.
  EXPECT_EQ(text_of(*db.connection,
                    "SELECT group_concat(id || ':' || ifnull(adopted_at, '-'), ',') FROM "
                    "(SELECT * FROM pet ORDER BY id)"),
            "a:10,b:20,c:-");
}

}  // namespace
}  // namespace quillow::store::testing
