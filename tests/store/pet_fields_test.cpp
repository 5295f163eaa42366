/*
 * Checks the narrow writes to the pet and pet_action tables: each one sets its own columns and
 * leaves neighbouring values and rows alone. The tests fill rows with short known values, run one
 * write, and read the row back as a single joined string, so that an unexpected change in a
 * compared column shows. Whether a write moves the update time is part of what is compared.
 */
#include "store_test_support.h"

#include <store/pet_action_fields.h>
#include <store/pet_fields.h>
#include <store/pets.h>

#include <functional>

namespace quillow::store::testing {
namespace {

// A local avatar replaces the list's URL and keeps the rest of the document.
TEST(PetFields, a_recorded_avatar_keeps_the_other_config_members_and_drops_the_url) {
  StoreApp s;
  // The document holds members from three owners: desktop, profileEdits and an unrelated number.
  // Recording the avatar rewrites desktop, so the other two show whether the rest of the text
  // survived.
  s.add_pet(kPetA, "Mochi", "installed", 1,
            R"({"desktop":{"source":"pet-list","poses":[]},"profileEdits":["sex"],"other":7})");
  // Zero as the update time makes a later write visible as any value above it, and the URL gives
  // the write something to clear.
  s.connection().exec("UPDATE pet SET avatar_url = 'https://cdn.example/a.png', updated_at = 0");
  ASSERT_TRUE(record_pet_avatar_path(s.connection(), kPetA, "/pets/a/avatar.png"));

  const auto config = text_of(s.connection(), "SELECT pet_config FROM pet").value();
  const auto desktop = read_desktop_config(config);
  EXPECT_EQ(desktop.avatar_path, "/pets/a/avatar.png");
  EXPECT_EQ(desktop.source, "pet-list");
  EXPECT_TRUE(read_profile_edits(config).sex);
  EXPECT_NE(config.find("\"other\":7"), std::string::npos) << config;
  EXPECT_EQ(integer_of(s.connection(), "SELECT avatar_url IS NULL FROM pet"), 1);
  EXPECT_GT(integer_of(s.connection(), "SELECT updated_at FROM pet"), 0);

  // No row: nothing to record, and no row appears.
  ASSERT_TRUE(record_pet_avatar_path(s.connection(), kPetB, "/pets/b/avatar.png"));
  EXPECT_EQ(integer_of(s.connection(), "SELECT count(*) FROM pet"), 1);
}

// Each column write touches its own columns and nothing else of the row,
// and never another pet's or key's row.
TEST(PetActionFields, each_write_changes_only_its_columns) {
  // Keeps a write together with the whole row it should leave behind, with "-" standing for NULL.
  struct Case {
    const char* write;
    std::function<Result<>(Connection&)> run;
    const char* expected;  // task|raw|playable|zip|request|updated
  };
  // The row starts as t|r|p|z|q|5. The task writes store the time they are given, 9, while the
  // others leave it at 5. In the paths case a missing clip path clears the column, unlike
  // upsert_pet_action_paths, which keeps it.
  const Case cases[] = {
      {"teach request", [](Connection& c) { return set_pet_action_teach_request(c, kPetA, "wave", "{\"m\":1}"); },
       "t|r|p|z|{\"m\":1}|5"},
      {"teach request cleared",
       [](Connection& c) { return set_pet_action_teach_request(c, kPetA, "wave", std::nullopt); }, "t|r|p|z|-|5"},
      {"task", [](Connection& c) { return record_pet_action_task(c, kPetA, "wave", "t2", 9); }, "t2|r|p|z|q|9"},
      {"task cleared", [](Connection& c) { return record_pet_action_task(c, kPetA, "wave", std::nullopt, 9); },
       "-|r|p|z|q|9"},
      {"task id only", [](Connection& c) { return clear_pet_action_task_id(c, kPetA, "wave"); }, "-|r|p|z|q|5"},
      {"paths", [](Connection& c) { return write_pet_action_paths(c, kPetA, "wave", "r2", std::nullopt); },
       "t|r2|-|z|q|5"},
  };
  for (const auto& c : cases) {
    // A new store for each case gives each write the same starting row, so the cases do not depend
    // on their order.
    StoreApp s;
    s.add_pet(kPetA, "Mochi", "installed", 1);
    s.add_pet(kPetB, "Biscuit", "installed", 1);
    // Two pets with two keys give four rows. Besides the target there is one with the same pet,
    // one with the same key and one sharing neither, so a WHERE clause that lost a condition would
    // hit one of them.
    for (const char* pet : {kPetA, kPetB}) {
      for (const char* key : {"wave", "sit"}) {
        SQLite::Statement insert(s.connection(),
                                 "INSERT INTO pet_action (pet_id, action_key, task_id, raw_url, playable_path, "
                                 "playable_zip_url, teach_request, created_at_ms, updated_at_ms) "
                                 "VALUES (?1, ?2, 't', 'r', 'p', 'z', 'q', 1, 5)");
        insert.bind(1, pet);
        insert.bind(2, key);
        insert.exec();
      }
    }
    auto written = c.run(s.connection());
    ASSERT_TRUE(written) << c.write << ": " << written.error();
    // In SQL, joining NULL with || makes the whole result NULL, so each column that may be empty
    // is wrapped in ifnull.
    const std::string row_sql =
        "SELECT ifnull(task_id, '-') || '|' || ifnull(raw_url, '-') || '|' || ifnull(playable_path, '-') || '|' || "
        "ifnull(playable_zip_url, '-') || '|' || ifnull(teach_request, '-') || '|' || updated_at_ms FROM pet_action ";
    EXPECT_EQ(text_of(s.connection(), row_sql + "WHERE pet_id = '" + kPetA + "' AND action_key = 'wave'"), c.expected)
        << c.write;
    // Three rows must still hold their starting values. The target row drops out of the count
    // because each case changes at least one of the columns compared here.
    EXPECT_EQ(integer_of(s.connection(),
                         "SELECT count(*) FROM pet_action WHERE task_id = 't' AND raw_url = 'r' AND "
                         "playable_path = 'p' AND teach_request = 'q' AND updated_at_ms = 5"),
              3)
        << c.write;
  }
}

TEST(PetActionFields, a_cleared_clip_keeps_the_row_and_its_package_url) {
  StoreApp s;
  s.add_pet(kPetA, "Mochi", "installed", 1);
  s.connection().exec(std::string("INSERT INTO pet_action (pet_id, action_key, task_id, raw_url, playable_path, "
                                  "playable_zip_url, teach_request, created_at_ms, updated_at_ms) VALUES ('") +
                      kPetA + "', 'wave', 't', 'r', 'p', 'z', 'q', 1, 5)");
  // Clearing a clip empties the task, raw URL, clip path and teach request together. The row and
  // the zip URL remain.
  ASSERT_TRUE(clear_pet_action_clip(s.connection(), kPetA, "wave"));
  // The order is task, raw, playable, zip, request, which gives "---z-". The zip column has no
  // ifnull, so losing it would turn the whole text into NULL and fail the comparison.
  EXPECT_EQ(text_of(s.connection(),
                    "SELECT ifnull(task_id, '-') || ifnull(raw_url, '-') || ifnull(playable_path, "
                    "'-') || playable_zip_url || ifnull(teach_request, '-') FROM pet_action"),
            "---z-");
  // Unlike most of the single-column writes above, this one sets a new update time by itself.
  EXPECT_GT(integer_of(s.connection(), "SELECT updated_at_ms FROM pet_action"), 5);
}

}  // namespace
}  // namespace quillow::store::testing
