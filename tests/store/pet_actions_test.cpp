/*
 * Checks how action keys are read and how pet_action rows are written, read back and cleaned up.
 * The key tests call the parsers and predicates directly, while the rest share a fixture that
 * opens a store with two pets and works on its connection and pets folder. A typical test writes
 * through a store function, sets known values with plain SQL, calls again and compares the row.
 * Clip paths tie the two sides together: a path in a row counts when it leads to a clip in the
 * folder of that same pet and key, and both the recovery read and the clean-up apply that rule.
 */
#include "store_test_support.h"

#include <store/pet_actions.h>

#include <core/text.h>

#include <fstream>

namespace quillow::store::testing {
namespace {

// NULL columns stay empty optionals, so a cleared value can be told from blank text that was
// stored as it came.
struct ActionRow {
  std::optional<std::string> raw_url, playable_path, task_id, zip_url;
  std::int64_t created = 0, updated = 0;
};

ActionRow read_row(Connection& c, const std::string& key) {
  // The lookup goes by action key alone, so it suits tests in which a single pet has a row for
  // that key. With two such rows the first one found would be returned.
  SQLite::Statement q(c,
                      "SELECT raw_url, playable_path, task_id, playable_zip_url, created_at_ms, updated_at_ms "
                      "FROM pet_action WHERE action_key = ?1");
  q.bind(1, key);
  // ASSERT_TRUE needs a void function, so a missing row is just recorded here and the column reads
  // below still run.
  EXPECT_TRUE(q.executeStep()) << key;
  return {column_optional_text(q, 0), column_optional_text(q, 1), column_optional_text(q, 2),
          column_optional_text(q, 3), q.getColumn(4).getInt64(),  q.getColumn(5).getInt64()};
}

class PetActions : public ::testing::Test {
 protected:
  PetActions() {
    s.add_pet(kPetA, "Mochi", "adopted", 1);
    s.add_pet(kPetB, "Biscuit", "adopted", 1);
  }
  Connection& c() { return s.connection(); }
  // Builds the text of a path and creates nothing. Tests use it for clips that were written and
  // for clips that are absent.
  std::string clip_path(const std::string& pet, const std::string& key) {
    return (s.pets() / pet / key / "manifest.json").string();
  }
  // Members are initialised before the constructor body runs, so the store is already open when
  // the two pets are added.
  StoreApp s;
  PetId a = PetId::parse(kPetA).value();
  PetId b = PetId::parse(kPetB).value();
};

TEST(ActionKeys, the_three_kinds_of_key) {
  // The list keys in the table are built-in keys too, but a built-in key need not be a list key:
  // typing and hide_seek are built in and off the list.
  struct Case {
    std::string key;
    bool builtin, list, custom;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"tease", true, true, false},       {"typing", true, false, false},     {"hide_seek", true, false, false},
      {" sit_idle ", true, true, false},  {"wave_2", false, false, true},     {" wave ", false, false, true},
      {std::string(64, 'a'), false, false, true},                              {std::string(65, 'a'), false, false, false},
      {"", false, false, false},          {"2wave", false, false, false},     {"Wave", false, false, false},
      {"wave-2", false, false, false},    {"wäve", false, false, false},      {"Tease", false, false, false},
      // clang-format on
  };
  // Validity has no column of its own because it is expected to equal built-in or custom. The
  // predicates trim first, so " wave " counts as custom, and 64 characters pass where 65 fail.
  for (const auto& c : cases) {
    EXPECT_EQ(is_builtin_action_key(c.key), c.builtin) << c.key;
    EXPECT_EQ(is_list_action_key(c.key), c.list) << c.key;
    EXPECT_EQ(is_custom_action_key(c.key), c.custom) << c.key;
    EXPECT_EQ(is_valid_action_key(c.key), c.builtin || c.custom) << c.key;
  }
}

// The door of every command that takes an action key: the key is read once,
// trimmed, and what comes out is the text every layer below uses.
TEST(ActionKeys, a_key_is_read_once_at_the_door) {
  struct Case {
    const char* form;
    std::string text;
    std::optional<std::string> parsed;  // none: refused
    bool exact;                         // accepted untrimmed as well
  };
  // The NUL row gives its length of 6 explicitly. Built from the bare literal, the string would
  // end at the NUL and become "wave", which is a valid key.
  const std::vector<Case> cases = {
      {"built-in", "sit_idle", "sit_idle", true},
      {"custom", "wave_2", "wave_2", true},
      {"longest custom", std::string(64, 'w'), std::string(64, 'w'), true},
      {"padded", " \t tease\n", "tease", false},
      {"padded with Unicode space", "\u3000wave\u00a0", "wave", false},
      {"empty", "", std::nullopt, false},
      {"blank", "   ", std::nullopt, false},
      {"too long", std::string(65, 'w'), std::nullopt, false},
      {"upper case", "Tease", std::nullopt, false},
      {"digit first", "2wave", std::nullopt, false},
      {"path", "../sit_idle", std::nullopt, false},
      {"separator", "wave/2", std::nullopt, false},
      {"NUL inside", std::string("wave\0x", 6), std::nullopt, false},
      {"quote and space inside", "wa\"ve 2", std::nullopt, false},
      {"non-ASCII letter", "w\u00e4ve", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The ASSERT on the next line guards two dereferences: once both sides agree on having a
    // value, key and c.parsed can be read in the same branch.
    auto key = ActionKey::parse(c.text);
    ASSERT_EQ(key.has_value(), c.parsed.has_value()) << c.form;
    if (key) {
      EXPECT_EQ(key->str(), *c.parsed) << c.form;
      // The predicates get the untrimmed text and still agree with the parsed key, since they trim
      // for themselves: " \t tease\n" is built in both ways.
      EXPECT_EQ(key->builtin(), is_builtin_action_key(c.text)) << c.form;
      EXPECT_EQ(key->custom(), is_custom_action_key(c.text)) << c.form;
    } else {
      // parse quotes the trimmed text, so three blanks give the message with nothing after the
      // colon. exact, below, quotes the text with its padding.
      EXPECT_EQ(key.error(), "Invalid action key: " + std::string(trim(c.text))) << c.form;
    }
    auto exact = ActionKey::exact(c.text);
    EXPECT_EQ(exact.has_value(), c.exact) << c.form;
    if (!exact) {
      EXPECT_EQ(exact.error(), "Invalid action key: " + c.text) << c.form;
    }
  }
}

TEST_F(PetActions, path_upsert_never_clears_and_keeps_the_other_columns) {
  // With neither path given the call still makes the row, and both of its times are equal.
  ASSERT_TRUE(upsert_pet_action_paths(c(), a, "tease", std::nullopt, std::nullopt));
  auto empty = read_row(c(), "tease");
  EXPECT_FALSE(empty.raw_url);
  EXPECT_FALSE(empty.playable_path);
  EXPECT_EQ(empty.created, empty.updated);

  // Time 5 lies far below any current clock value, so a changed updated_at_ms shows up as greater
  // than 5 while an untouched created_at_ms stays at 5. The task and zip values are there to
  // reveal an overwrite.
  c().exec(
      "UPDATE pet_action SET playable_path = '/p/manifest.json', task_id = 'task', playable_zip_url = 'https://z', "
      "created_at_ms = 5, updated_at_ms = 5");
  // A missing argument means "leave as it is": the raw URL is filled in and the stored clip path
  // stays.
  ASSERT_TRUE(upsert_pet_action_paths(c(), a, "tease", "https://raw", std::nullopt));
  auto row = read_row(c(), "tease");
  EXPECT_EQ(row.raw_url, "https://raw");
  EXPECT_EQ(row.playable_path, "/p/manifest.json");
  EXPECT_EQ(row.task_id, "task");
  EXPECT_EQ(row.zip_url, "https://z");
  EXPECT_EQ(row.created, 5);
  EXPECT_GT(row.updated, 5);

  // An empty string is treated like a missing one, so the raw URL survives. Two blanks are not
  // empty and replace the clip path.
  ASSERT_TRUE(upsert_pet_action_paths(c(), a, "tease", "", "  "));
  row = read_row(c(), "tease");
  EXPECT_EQ(row.raw_url, "https://raw");
  EXPECT_EQ(row.playable_path, "  ");  // blanks are a value here; the start-up clean-up clears them

  // These row writers want the exact key and do not trim. The error repeats the text as given, so
  // " bad-key" keeps its leading blank in the message.
  for (const char* key : {"Tease", " bad-key", ""}) {
    auto refused = upsert_pet_action_paths(c(), a, key, "x", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("Invalid action key: ") + key);
    EXPECT_EQ(ensure_pet_action_row(c(), a, key).error(), std::string("Invalid action key: ") + key);
    EXPECT_EQ(set_pet_action_playable_zip_url(c(), a, key, "x").error(), std::string("Invalid action key: ") + key);
  }
  // Still the one tease row: a refused key is turned down before a row is inserted.
  EXPECT_EQ(integer_of(c(), "SELECT COUNT(*) FROM pet_action"), 1);
}

TEST_F(PetActions, zip_url_is_trimmed_or_cleared_and_the_row_made_first) {
  // No row exists yet, so setting the URL has to create it. The blanks around the URL are dropped
  // before it is stored.
  ASSERT_TRUE(set_pet_action_playable_zip_url(c(), a, "wave_2", "  https://z/p.zip "));
  EXPECT_EQ(read_row(c(), "wave_2").zip_url, "https://z/p.zip");
  c().exec("UPDATE pet_action SET raw_url = 'r', updated_at_ms = 1");
  // Blank text and no value both end as NULL. This differs from the path upsert above, where a
  // missing value keeps what is stored.
  for (std::optional<std::string> cleared : {std::optional<std::string>("   "), std::optional<std::string>()}) {
    ASSERT_TRUE(set_pet_action_playable_zip_url(c(), a, "wave_2", cleared));
    auto row = read_row(c(), "wave_2");
    EXPECT_FALSE(row.zip_url);
    EXPECT_EQ(row.raw_url, "r");
    EXPECT_GT(row.updated, 1);
  }
  c().exec("UPDATE pet_action SET updated_at_ms = 1, created_at_ms = 1");
  // On an existing row this moves updated_at_ms forward and leaves the creation time and the raw
  // URL alone.
  ASSERT_TRUE(ensure_pet_action_row(c(), a, "wave_2"));
  auto row = read_row(c(), "wave_2");
  EXPECT_EQ(row.raw_url, "r");
  EXPECT_EQ(row.created, 1);
  EXPECT_GT(row.updated, 1);
  EXPECT_TRUE(pet_action_exists(c(), a, "wave_2").value());
  // Existence is judged by pet and key together, so the other pet has no wave_2 row.
  EXPECT_FALSE(pet_action_exists(c(), b, "wave_2").value());
}

TEST_F(PetActions, a_stored_clip_path_loads_only_from_its_own_row_folder) {
  // Real clips are written for the refused places as well. The refusal of "Wave" then rests on the
  // key and that of "elsewhere" on the location, not on a file being absent.
  write_clip(s.pets() / kPetA / "tease", "tease");
  write_clip(s.pets() / kPetA / "Wave", "Wave");
  write_clip(s.t.dir.path() / "elsewhere" / kPetA / "tease", "tease");
  const auto pets = s.pets();
  struct Case {
    std::string pet, key, path;
    bool loadable;
  };
  // Paths are judged by where they lead, not by their spelling: x/../tease resolves to tease and
  // passes, while three ".." steps from tease climb out of the pets folder and fail. The pet id
  // matches in either letter case, the file must be the manifest itself, and a relative path is
  // refused.
  const std::vector<Case> cases = {
      {kPetA, "tease", clip_path(kPetA, "tease"), true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "tease", clip_path(kPetA, "tease"), true},
      {kPetA, "tease", (pets / kPetA / "x" / ".." / "tease" / "manifest.json").string(), true},
      // Another row's clip, a clip outside the pets folder, a folder that is no key.
      {kPetB, "tease", clip_path(kPetA, "tease"), false},
      {kPetA, "sleep_loop", clip_path(kPetA, "tease"), false},
      {kPetA, "tease", (s.t.dir.path() / "elsewhere" / kPetA / "tease" / "manifest.json").string(), false},
      {kPetA, "tease",
       (pets / kPetA / "tease" / ".." / ".." / ".." / "elsewhere" / kPetA / "tease" / "manifest.json").string(), false},
      {kPetA, "Wave", clip_path(kPetA, "Wave"), false},
      {kPetA, " tease", (pets / kPetA / " tease" / "manifest.json").string(), false},
      {kPetA, "tease", (pets / kPetA / "tease" / "0000.webp").string(), false},
      {kPetA, "tease", "tease/manifest.json", false},
      {"not-a-uuid", "tease", (pets / "not-a-uuid" / "tease" / "manifest.json").string(), false},
      {kPetB, "sit_idle", clip_path(kPetB, "sit_idle"), false},  // no clip there
  };
  for (const auto& c : cases) EXPECT_EQ(is_loadable_playable_path(pets, c.pet, c.key, c.path), c.loadable) << c.path;
}

TEST_F(PetActions, stored_rows_for_the_recovery_keep_only_loadable_paths) {
  write_clip(s.pets() / kPetA / "tease", "tease");
  SQLite::Statement insert(c(),
                           "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, created_at_ms, "
                           "updated_at_ms, task_id) VALUES (?1, ?2, ?3, ?4, 1, 1, ?5)");
  auto add = [&](const char* pet, const char* key, std::optional<std::string> raw, std::optional<std::string> path,
                 std::optional<std::string> task) {
    // SQLite refuses new bindings on a statement that has run until it is reset. Reset keeps the
    // old bindings, so each call binds all five again; otherwise sit_idle would inherit "task-1"
    // from tease.
    insert.reset();
    insert.bind(1, std::string(pet));
    insert.bind(2, std::string(key));
    bind_optional(insert, 3, raw);
    bind_optional(insert, 4, path);
    bind_optional(insert, 5, task);
    insert.exec();
  };
  // The rows go in out of order to show that the read sorts them by pet and then by key. No clip
  // is written for this one, so its path must be dropped later.
  add(kPetB, "scratch", std::nullopt, clip_path(kPetB, "scratch"), std::nullopt);
  add(kPetA, "tease", "https://raw", clip_path(kPetA, "tease"), "task-1");
  add(kPetA, "sit_idle", std::nullopt, std::nullopt, std::nullopt);

  // No pet id means the rows of all pets. A row whose path cannot be loaded is still returned,
  // just without the path, so the count stays at three.
  auto all = read_pet_action_rows(c(), s.pets(), std::nullopt).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].action_key, "sit_idle");
  EXPECT_EQ(all[1].action_key, "tease");
  EXPECT_EQ(all[1].raw_url, "https://raw");
  EXPECT_EQ(all[1].task_id, "task-1");
  EXPECT_EQ(all[1].playable_path, clip_path(kPetA, "tease"));
  EXPECT_EQ(all[2].pet_id, kPetB);
  EXPECT_FALSE(all[2].playable_path);
  EXPECT_EQ(read_pet_action_rows(c(), s.pets(), b).value().size(), 1u);
}

TEST_F(PetActions, clean_up_clears_blank_and_unloadable_paths_only) {
  // clang-format off
  write_clip(s.pets() / kPetA / "tease", "tease");
  // One row for each case: a loadable path, blanks, a path with no clip behind it, and NULL. The
  // differing raw URLs show which row is which in the result.
  c().exec("INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, updated_at_ms, raw_url) VALUES "
           "('" + std::string(kPetA) + "', 'tease', '" + clip_path(kPetA, "tease") + "', 1, 7, 'r1'), "
           "('" + std::string(kPetA) + "', 'scratch', '   ', 1, 7, 'r2'), "
           "('" + std::string(kPetA) + "', 'sit_idle', '" + clip_path(kPetA, "sit_idle") + "', 1, 7, 'r3'), "
      // clang-format on
      "('" +
      std::string(kPetA) + "', 'lick_paw', NULL, 1, 7, 'r4')");
  ASSERT_TRUE(clear_stale_playable_paths(c(), s.pets()));
  // The inner SELECT sets the order because group_concat promises none. An entry such as
  // scratch=-@7r2 reads as path cleared, time still 7 and raw URL kept, so the clean-up does not
  // count as an update.
  EXPECT_EQ(text_of(c(),
                    "SELECT group_concat(action_key || '=' || ifnull(playable_path, '-') || '@' || updated_at_ms "
                    "|| raw_url, ' ') FROM (SELECT * FROM pet_action ORDER BY action_key)"),
            "lick_paw=-@7r4 scratch=-@7r2 sit_idle=-@7r3 tease=" + clip_path(kPetA, "tease") + "@7r1");
}

}  // namespace
}  // namespace quillow::store::testing
