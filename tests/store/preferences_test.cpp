/*
 * Drives the preference commands and the loader against a real database, and checks both the JSON
 * the caller gets and the rows SQLite holds. The tests that touch storage start from a new
 * StoreApp, change rows by raw SQL or by a command, and then load again to see what was kept.
 * Alongside the stored values they follow the side effects of a save: the prefs-updated event, the
 * locale hook, the hook that gets the reloaded record, and the start-at-login entry on disk. The
 * table tests build a new StoreApp for each case, so one case cannot affect the next.
 */
#include "store_test_support.h"

#include <store/preferences.h>
#include <store/preferences_write.h>

#include <config/build_settings.h>

namespace quillow::store::testing {
namespace {

// Returns the keys in the object's own iteration order, so comparing the result checks order as
// well as names. A container that sorted its keys would put activePetId first and fail the test
// below.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// value() throws when the load fails, so a broken load ends the calling test at once. Cases that
// expect a failing load call load_preferences directly.
Preferences loaded(StoreApp& s) { return load_preferences(s.database()).value(); }

// The key order is part of the contract here: adding or moving a field in the record means
// changing this list at the same place.
TEST(Preferences, json_form_has_the_keys_in_the_record_order) {
  auto preferences = default_preferences();
  // The default lists may be empty, so one rule, one task and one pet name are put in to give the
  // nested forms something to show.
  preferences.warm_reminder_rules = {{"move", true, 25, "Stretch"}};
  preferences.tasks = {{"t1", "Walk", "", 5, true, false, 3}};
  preferences.pet_display_names = {{kPetA, "Mochi"}};
  auto json = to_json(preferences);
  // clang-format off
  EXPECT_EQ(keys_of(json),
            (std::vector<std::string>{"locale", "scale", "sleepAfterSeconds", "sleepUnit", "companionChatterEnabled",
                                      "reminderSoundEnabled", "launchAtLogin", "uiTheme", "warmReminderRules",
                                      "activePetId", "windowX", "windowY", "searchEngine", "customSearchUrl",
                                      "searchOpenMethod", "searchOpenApp", "screenshotShortcut", "tasks",
                                      "customizationUrl", "petDisplayNames", "devPetRegionOverlay", "petVisible",
                                      // clang-format on
                                      "clickThrough", "typingCompanionEnabled"}));
  // Comparing dumped text pins the nested key order and the number format too. The fields are
  // given in the struct's order, which differs from the JSON order: "Stretch" comes last in both,
  // but true stands before 25.
  EXPECT_EQ(json["warmReminderRules"][0].dump(), R"({"id":"move","enabled":true,"minutes":25,"message":"Stretch"})");
  EXPECT_EQ(json["tasks"][0].dump(),
            R"({"id":"t1","title":"Walk","note":"","dueAtMs":5,"enabled":true,"done":false,"createdAtMs":3})");
  EXPECT_EQ(json["petDisplayNames"].dump(), std::string(R"({")") + kPetA + R"(":"Mochi"})");
  // The text shows that the scale is held as a double. A float widened to double would print as
  // 0.800000011920929.
  EXPECT_EQ(json["scale"].dump(), "0.8");
  EXPECT_EQ(json["sleepAfterSeconds"].dump(), "300");
  EXPECT_EQ(json["customizationUrl"], std::string(config::kServiceBaseUrl) + "/contact");
  EXPECT_FALSE(json["companionChatterEnabled"].get<bool>());
}

// Pins what a user gets before any change is saved. These values come from the row the database is
// created with, which is a separate source from default_preferences().
TEST(Preferences, fresh_database_loads_the_seed_row) {
  StoreApp s;
  auto p = loaded(s);
  EXPECT_TRUE(p.companion_chatter_enabled);  // the seed row differs from the code default here
  EXPECT_EQ(p.sleep_after_seconds, 300u);
  EXPECT_EQ(p.scale, 0.8);
  EXPECT_EQ(p.screenshot_shortcut, "CommandOrControl+Shift+S");
  // The seed row and the code default name the same contact page in every build.
  EXPECT_EQ(p.customization_url, default_preferences().customization_url);
  EXPECT_EQ(p.locale, "");
  EXPECT_TRUE(p.typing_companion_enabled);
  EXPECT_TRUE(p.warm_reminder_rules.empty());
  EXPECT_TRUE(p.tasks.empty());
}

// The column types in SQLite are loose, so a row can hold values the record has no room for. Some
// are mapped to a usable value, others make the whole load fail with a message naming the column.
TEST(Preferences, load_reads_odd_stored_values_by_their_rules) {
  struct Case {
    std::string sql;
    std::function<void(const Preferences&)> check;
    std::string error;  // non-empty: the load fails with it
  };
  // A case has either a check or an error. The error texts hold the column's index in the loader's
  // query, so reordering the selected columns changes them: locale is 0, sleep_after_seconds is 2
  // and pet_visible is 18.
  const std::vector<Case> cases = {
      {"UPDATE preferences SET sleep_after_seconds = -5",
       [](const Preferences& p) { EXPECT_EQ(p.sleep_after_seconds, 0u); }},
      {"UPDATE preferences SET scale = 1", [](const Preferences& p) { EXPECT_EQ(p.scale, 1.0); }},
      {"UPDATE preferences SET pet_visible = 7, click_through = 0",
       [](const Preferences& p) {
         // Any non-zero integer counts as true: 7 loads as true and 0 as false.
         EXPECT_TRUE(p.pet_visible);
         EXPECT_FALSE(p.click_through);
       }},
      {"INSERT INTO reminder_rules VALUES ('b', 1, -1, 'x', 0); INSERT INTO reminder_rules VALUES ('a', 0, 5, 'y', 0)",
       [](const Preferences& p) {
         // Both rules have sort_order 0, so the id breaks the tie and "a" comes first although it
         // was inserted last. The -1 minutes of "b" load as 0, because the field is unsigned.
         EXPECT_EQ(p.warm_reminder_rules, (std::vector<WarmReminderRule>{{"a", false, 5, "y"}, {"b", true, 0, "x"}}));
       }},
      {"INSERT INTO tasks VALUES ('z', 'Z', '', 0, 0, 0, 0, 1); INSERT INTO tasks VALUES ('y', 'Y', 'n', 9, 1, 1, 2, 1);"
       "INSERT INTO tasks VALUES ('x', 'X', '', 0, 0, 0, 0, 2)",
       [](const Preferences& p) {
         // The last column is sort_order. "z" and "y" share 1, so they are ordered by id, and "x"
         // follows with 2: the result is y, z, x.
         ASSERT_EQ(p.tasks.size(), 3u);
         EXPECT_EQ(p.tasks[0], (PetTask{"y", "Y", "n", 9, true, true, 2}));
         EXPECT_EQ(p.tasks[1].id, "z");
         EXPECT_EQ(p.tasks[2].id, "x");
       }},
      {"INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('a', 'Mochi', 'archived', 1, 1), "
       "('b', '', 'installed', 1, 1)",
       [](const Preferences& p) {
         // The archived pet keeps its display name, so status does not filter here. The pet with
         // the empty name is left out rather than mapped to "".
         EXPECT_EQ(p.pet_display_names, (std::unordered_map<std::string, std::string>{{"a", "Mochi"}}));
       }},
      {"DELETE FROM preferences; INSERT INTO tasks VALUES ('t', 'T', '', 0, 0, 0, 0, 0)",
       [](const Preferences& p) {
         // Without a preferences row the settings come from the code default, which shows in the
         // chatter flag: the seed row has it on, the code has it off. The task list lives in its
         // own table and is still read.
         auto expected = default_preferences();
         EXPECT_FALSE(p.companion_chatter_enabled);
         EXPECT_EQ(p.customization_url, expected.customization_url);
         ASSERT_EQ(p.tasks.size(), 1u);
       }},
      {"UPDATE preferences SET sleep_after_seconds = 300.5", nullptr,
       "Invalid column type Real at index: 2, name: sleep_after_seconds"},
      {"UPDATE preferences SET locale = X'41'", nullptr, "Invalid column type Blob at index: 0, name: locale"},
      {"UPDATE preferences SET pet_visible = 'yes'", nullptr,
       "Invalid column type Text at index: 18, name: pet_visible"},
      {"INSERT INTO tasks VALUES ('t', 'T', '', 'soon', 0, 0, 0, 0)", nullptr,
       "Invalid column type Text at index: 3, name: due_at_ms"},
  };
  for (const auto& c : cases) {
    // A new database per case is needed because the SQL changes or deletes the one preferences
    // row.
    StoreApp s;
    s.connection().exec(c.sql);
    auto result = load_preferences(s.database());
    // The error text selects the branch. Failing cases carry a null check function, which would
    // throw if it were called.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.sql << ": " << result.error();
      c.check(*result);
    } else {
      ASSERT_FALSE(result) << c.sql;
      EXPECT_EQ(result.error(), c.error);
      // The command must pass the loader's message on unchanged, so the same text is expected by
      // both routes.
      EXPECT_EQ(s.error_of("get_preferences"), c.error);
    }
  }
}

// Sends the full set of patchable fields at once, with values that mostly differ from the seed
// row, so a field that is silently dropped shows up in the comparison.
TEST(Preferences, every_stored_setting_round_trips_through_a_patch) {
  StoreApp s;
  Json patch = {{"locale", "de"},
                {"scale", 1},
                {"sleepAfterSeconds", 600},
                {"sleepUnit", "minutes"},
                {"companionChatterEnabled", false},
                {"reminderSoundEnabled", false},
                {"launchAtLogin", true},
                {"uiTheme", "calm"},
                {"activePetId", kPetA},
                {"windowX", -4.5},
                {"windowY", 3},
                {"searchEngine", "nope"},  // no range test here
                {"customSearchUrl", "https://s/?q="},
                {"searchOpenMethod", "app"},
                {"searchOpenApp", "browser"},
                {"screenshotShortcut", ""},
                {"customizationUrl", "https://c"},
                {"devPetRegionOverlay", true},
                {"petVisible", false},
                {"clickThrough", true},
                {"typingCompanionEnabled", false}};
  // Ties the test to the table of stored fields: adding a field there without an entry in this
  // patch fails here, before the round trip is judged.
  ASSERT_EQ(patch.size(), kStoredFields.size());
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", patch}}));
  auto got = s.call("get_preferences").value();
  // JSON numbers compare by value across integer and float, so the 1 sent for scale equals the 1.0
  // that comes back. The next checks therefore look at the type on its own.
  for (const auto& [key, value] : patch.items()) EXPECT_EQ(got[key], value) << key;
  EXPECT_TRUE(got["scale"].is_number_float());
  // Integers sent for real-valued settings must reach the table as reals, here scale 1 and windowY
  // 3.
  EXPECT_EQ(integer_of(s.connection(), "SELECT typeof(scale) = 'real' AND typeof(window_y) = 'real' FROM preferences"),
            1);
  EXPECT_GT(integer_of(s.connection(), "SELECT updated_at_ms FROM preferences"), 0);
  // One patch gives one event and one run of the locale hook, however many fields it holds.
  EXPECT_EQ(s.event_names(), std::vector<std::string>{"prefs-updated"});
  EXPECT_EQ(s.locale_hook_runs, 1);

  // A negative sleep delay is stored as given and loads as 0.
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", {{"sleepAfterSeconds", -1}}}}));
  EXPECT_EQ(integer_of(s.connection(), "SELECT sleep_after_seconds FROM preferences"), -1);
  EXPECT_EQ(loaded(s).sleep_after_seconds, 0u);
  EXPECT_EQ(s.locale_hook_runs, 1);  // no "locale" in that patch
  // An empty map is a valid patch, not an error.
  EXPECT_TRUE(s.call("patch_preferences", {{"patch", Json::object()}}));
}

// Validation must finish before anything is written or announced. A refused patch leaves the
// record as it was, sends no event and runs no locale hook.
TEST(Preferences, refused_patches_change_nothing) {
  struct Case {
    Json args;
    std::string error;
  };
  // The JSON type decides, not just the value: 300.0 is refused as a sleep duration although it is
  // whole. 9223372036854775808 is one more than the largest signed 64-bit integer, so it cannot be
  // stored. Lists and pet names are part of the record that is read, but they cannot be set
  // through a patch.
  const std::vector<Case> cases = {
      {{{"patch", {{"scale", "1"}}}}, "Unsupported preference field: scale"},
      {{{"patch", {{"sleepAfterSeconds", 300.5}}}}, "Invalid sleep duration"},
      {{{"patch", {{"sleepAfterSeconds", 300.0}}}}, "Invalid sleep duration"},
      {{{"patch", {{"sleepAfterSeconds", 9223372036854775808ull}}}}, "Invalid sleep duration"},
      {{{"patch", {{"sleepAfterSeconds", "300"}}}}, "Unsupported preference field: sleepAfterSeconds"},
      {{{"patch", {{"tasks", Json::array()}}}}, "Unsupported preference field: tasks"},
      {{{"patch", {{"petDisplayNames", Json::object()}}}}, "Unsupported preference field: petDisplayNames"},
      {{{"patch", {{"petVisible", 1}}}}, "Unsupported preference field: petVisible"},
      {{{"patch", {{"locale", nullptr}}}}, "Unsupported preference field: locale"},
      // Every entry or none: locale stays although it comes first.
      {{{"patch", {{"locale", "de"}, {"zzz", 1}}}}, "Unsupported preference field: zzz"},
      // A key is never SQL text.
      {{{"patch", {{"locale = 'x', scale", "y"}}}}, "Unsupported preference field: locale = 'x', scale"},
      {{{"patch", {{"locale", "de"}, {"updated_at_ms", 1}}}}, "Unsupported preference field: updated_at_ms"},
      {{{"patch", Json::array()}},
       "invalid args `patch` for command `patch_preferences`: invalid type: expected a map"},
      {Json::object(),
       "invalid args `patch` for command `patch_preferences`: command patch_preferences missing required key patch"},
  };
  for (const auto& c : cases) {
    StoreApp s;
    // The whole record is compared before and after, so a write to a field the case does not
    // mention would be caught too.
    auto before = to_json(loaded(s));
    EXPECT_EQ(s.error_of("patch_preferences", c.args), c.error) << c.args.dump();
    EXPECT_EQ(to_json(loaded(s)), before) << c.args.dump();
    EXPECT_TRUE(s.event_names().empty()) << c.args.dump();
    EXPECT_EQ(s.locale_hook_runs, 0);
  }
}

// The record is committed before the start-at-login entry is touched. A failure there is returned
// to the caller but does not undo the save, so the event and the hook must still reach listeners
// that would otherwise show old values.
TEST(Preferences, committed_patch_is_announced_even_when_start_at_login_fails) {
  StoreApp s;
  // A file where the configuration folder should be: the entry cannot be written or removed.
  write_file(s.t.dir.path() / "config-file", "");
  s.t.env.set("XDG_CONFIG_HOME", (s.t.dir.path() / "config-file").string());
  auto error = s.error_of("patch_preferences", {{"patch", {{"launchAtLogin", true}, {"locale", "fr"}}}});
  // Just the path is looked for, because the rest of the message can depend on the system.
  EXPECT_NE(error.find("config-file"), std::string::npos) << error;
  auto p = loaded(s);
  EXPECT_TRUE(p.launch_at_login);
  EXPECT_EQ(p.locale, "fr");
  EXPECT_EQ(s.event_names(), std::vector<std::string>{"prefs-updated"});
  EXPECT_EQ(s.locale_hook_runs, 1);
}

// The direct command changes the entry on disk and leaves the record alone, while a patch brings
// the entry back in line with the record. The two can therefore disagree until the next patch.
TEST(Preferences, start_at_login_follows_the_record_on_every_patch) {
  StoreApp s;
  const auto entry = s.autostart_entry();
  ASSERT_TRUE(s.call("set_launch_at_login", {{"enabled", true}}));
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_FALSE(loaded(s).launch_at_login);  // the record is not written
  EXPECT_TRUE(s.event_names().empty());
  // Any patch re-applies the record's value, here off.
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", {{"scale", 1}}}}));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // With the record now on, the patch creates the entry that the previous patch had removed.
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", {{"launchAtLogin", true}}}}));
  EXPECT_TRUE(std::filesystem::exists(entry));
  ASSERT_TRUE(s.call("set_launch_at_login", {{"enabled", false}}));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // The record still says on although the entry is gone, the reverse of the mismatch at the start.
  EXPECT_TRUE(loaded(s).launch_at_login);
  EXPECT_EQ(
      s.error_of("set_launch_at_login", {{"enabled", "yes"}}),
      "invalid args `enabled` for command `set_launch_at_login`: invalid type: string \"yes\", expected a boolean");
}

// The hook gets the record as reloaded after the save, not the patch, so it sees the current
// shortcut even when the patch was about something else.
TEST(Preferences, every_saved_patch_hands_on_the_reloaded_shortcut) {
  StoreApp s;
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", {{"scale", 1}}}}));
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", {{"screenshotShortcut", "Control+Alt+K"}}}}));
  ASSERT_TRUE(s.call("patch_preferences", {{"patch", {{"locale", "de"}}}}));
  EXPECT_FALSE(s.call("patch_preferences", {{"patch", {{"screenshotShortcut", 5}}}}));
  // Three saves give three entries: the scale patch hands on the seed value, the second its new
  // shortcut, and the locale patch that same shortcut again. The refused patch with the number 5
  // adds none.
  EXPECT_EQ(s.reloaded_shortcuts,
            (std::vector<std::string>{"CommandOrControl+Shift+S", "Control+Alt+K", "Control+Alt+K"}));
}

// Position in the sent list becomes the stored order. The ids run "b" then "a" so that sorting by
// id would give a different result.
TEST(Preferences, tasks_and_rules_are_replaced_whole_in_list_order) {
  StoreApp s;
  // The first task has just an id and a title, so its other fields fall back to "", 0 and false.
  // The second uses a negative due time and the largest signed 64-bit creation time, and has an
  // unknown key, which is ignored.
  Json tasks = {{{"id", "b"}, {"title", "Second"}},
                {{"id", "a"},
                 {"title", "First"},
                 {"note", "n"},
                 {"dueAtMs", -3},
                 {"enabled", true},
                 {"done", true},
                 {"createdAtMs", 9223372036854775807ll},
                 {"extra", "ignored"}}};
  ASSERT_TRUE(s.call("replace_tasks", {{"tasks", tasks}}));
  EXPECT_EQ(loaded(s).tasks, (std::vector<PetTask>{{"b", "Second", "", 0, false, false, 0},
                                                   {"a", "First", "n", -3, true, true, 9223372036854775807ll}}));
  // The stored order is the zero-based list index: "b" gets 0 and "a" gets 1.
  EXPECT_EQ(text_of(s.connection(), "SELECT group_concat(id || sort_order, ',') FROM tasks"), "b0,a1");

  // 4294967295 is the largest unsigned 32-bit value and must survive storage without turning
  // negative or being cut.
  Json rules = {{{"id", "water"}, {"enabled", false}, {"minutes", 4294967295u}, {"message", "Drink"}},
                {{"id", "move"}, {"enabled", true}, {"minutes", 25}, {"message", "Stretch"}, {"other", 1}}};
  ASSERT_TRUE(s.call("replace_reminder_rules", {{"rules", rules}}));
  EXPECT_EQ(loaded(s).warm_reminder_rules,
            (std::vector<WarmReminderRule>{{"water", false, 4294967295u, "Drink"}, {"move", true, 25, "Stretch"}}));

  // An empty list is a real replacement that clears the table, and it is announced like the
  // others.
  ASSERT_TRUE(s.call("replace_tasks", {{"tasks", Json::array()}}));
  EXPECT_TRUE(loaded(s).tasks.empty());
  EXPECT_EQ(s.event_names(), (std::vector<std::string>{"prefs-updated", "prefs-updated", "prefs-updated"}));
}

// A replacement takes effect as a whole or not at all, whether the list is refused while being
// parsed or by the database.
TEST(Preferences, refused_list_replacements_keep_the_stored_lists) {
  const std::string tasks_arg = "invalid args `tasks` for command `replace_tasks`: ";
  const std::string rules_arg = "invalid args `rules` for command `replace_reminder_rules`: ";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The repeated id passes parsing and fails on the table's unique constraint, so the old rows
  // survive only if the change is rolled back. Element numbers count from 0. Tasks may lack
  // fields, which is why {"id": "x"} passes and the error names element 1, whereas a rule without
  // a message is refused. 4294967296 is one past the unsigned 32-bit range.
  const std::vector<Case> cases = {
      {"replace_tasks",
       {{"tasks", {{{"id", "x"}, {"title", "A"}}, {{"id", "x"}, {"title", "B"}}}}},
       "UNIQUE constraint failed: tasks.id"},
      {"replace_tasks",
       {{"tasks", {{{"id", "x"}, {"title", nullptr}}}}},
       tasks_arg + "element 0: invalid null for `title`, expected a string"},
      {"replace_tasks",
       {{"tasks", {{{"id", "x"}}, {{"id", "y"}, {"dueAtMs", 1.0}}}}},
       tasks_arg + "element 1: invalid floating point for `dueAtMs`, expected an i64"},
      {"replace_tasks",
       {{"tasks", {{{"id", "x"}, {"createdAtMs", 9223372036854775808ull}}}}},
       tasks_arg + "element 0: invalid integer for `createdAtMs`, expected an i64"},
      {"replace_tasks", {{"tasks", {"x"}}}, tasks_arg + "element 0: invalid type: string, expected a map"},
      {"replace_tasks", {{"tasks", Json::object()}}, tasks_arg + "invalid type: map, expected a sequence"},
      {"replace_reminder_rules",
       {{"rules", {{{"id", "m"}, {"enabled", true}, {"minutes", 5}}}}},
       rules_arg + "element 0: missing field `message`"},
      {"replace_reminder_rules",
       {{"rules", {{{"id", "m"}, {"enabled", true}, {"minutes", -1}, {"message", ""}}}}},
       rules_arg + "element 0: invalid integer for `minutes`, expected a u32"},
      {"replace_reminder_rules",
       {{"rules", {{{"id", "m"}, {"enabled", true}, {"minutes", 4294967296ull}, {"message", ""}}}}},
       rules_arg + "element 0: invalid integer for `minutes`, expected a u32"},
      {"replace_reminder_rules",
       {{"rules", {{{"id", "m"}, {"enabled", 1}, {"minutes", 1}, {"message", ""}}}}},
       rules_arg + "element 0: invalid integer for `enabled`, expected a boolean"},
  };
  for (const auto& c : cases) {
    StoreApp s;
    // Both tables get a row, so a command that emptied the other list would be noticed as well.
    s.connection().exec(
        "INSERT INTO tasks VALUES ('keep', 'Kept', '', 0, 0, 0, 0, 0);"
        "INSERT INTO reminder_rules VALUES ('keep', 1, 5, 'Kept', 0)");
    EXPECT_EQ(s.error_of(c.command, c.args), c.error) << c.args.dump();
    auto p = loaded(s);
    EXPECT_EQ(p.tasks.size(), 1u);
    EXPECT_EQ(p.warm_reminder_rules.size(), 1u);
    EXPECT_TRUE(s.event_names().empty());
  }
}

TEST(Preferences, fallback_gives_the_code_default) {
  // A failed load is passed in directly, so no database is needed. The error text is dropped and
  // the caller gets a complete record.
  auto fallback = preferences_or_default(std::unexpected(std::string("database is closed")));
  EXPECT_EQ(to_json(fallback), to_json(default_preferences()));
  EXPECT_EQ(fallback.screenshot_shortcut, "CommandOrControl+Shift+S");
}

}  // namespace
}  // namespace quillow::store::testing
