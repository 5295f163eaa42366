/*
 * Drives the store's SQLite layer through its connection settings, failed transactions, closing
 * and reopening, a poisoned lock and foreign keys. Most of the tests build a StoreApp and reach
 * the connection through with_connection, which reports a closed database, a poisoned lock or a
 * thrown exception as an error Result. Commands sent through the app must report the same lock and
 * closed errors as direct calls.
 */
#include "store_test_support.h"

#include <store/pet_actions.h>
#include <store/pet_runtime.h>

#include <stdexcept>

namespace quillow::store::testing {
namespace {

// Goes through with_connection, so a closed database or a poisoned lock comes back as an error
// instead of a number.
Result<std::int64_t> count_tasks(Database& database) {
  return database.with_connection(
      [](Connection& c) -> Result<std::int64_t> { return integer_of(c, "SELECT COUNT(*) FROM tasks"); });
}

TEST(Database, connections_get_the_busy_time_out_and_pragmas) {
  TempDir dir;
  auto connection = open_database(dir.path() / "x.sqlite3");
  ASSERT_TRUE(connection) << connection.error();
  // The time-out is in milliseconds. It and foreign_keys belong to the connection, not the file,
  // so they must be set at each open.
  EXPECT_EQ(integer_of(**connection, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(integer_of(**connection, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(text_of(**connection, "PRAGMA journal_mode"), "wal");

  auto missing = open_database(dir.path() / "no" / "such" / "folder.sqlite3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unable to open database file");
}

TEST(Database, failed_transaction_leaves_no_partial_change) {
  StoreApp s;
  auto& db = s.database();
  struct Case {
    const char* what;
    std::function<Result<>(Connection&)> body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a statement fails",
       [](Connection& c) -> Result<> {
         c.exec("INSERT INTO tasks VALUES ('a', 't', '', 0, 0, 0, 0, 0)");
         // Reuses id 'a', so this insert throws after the first one succeeded; only a rollback
         // brings the count back to 0.
         c.exec("INSERT INTO tasks VALUES ('a', 't', '', 0, 0, 0, 0, 1)");
         return {};
       },
       "UNIQUE constraint failed: tasks.id"},
      {"the body returns an error",
       [](Connection& c) -> Result<> {
         c.exec("INSERT INTO tasks VALUES ('a', 't', '', 0, 0, 0, 0, 0)");
         // Nothing throws here: an error Result alone must also undo the insert.
         return std::unexpected(std::string("stop"));
       },
       "stop"},
      {"the commit fails",
       [](Connection& c) -> Result<> {
         // A deferred foreign key is checked at COMMIT.
         c.exec("PRAGMA defer_foreign_keys = ON");
         c.exec("INSERT INTO tasks VALUES ('a', 't', '', 0, 0, 0, 0, 0)");
         // No pet 'ghost' exists, but the deferred check lets this insert pass. SQLite keeps a
         // transaction open after such a failed COMMIT, so the rollback has to be explicit.
         c.exec(
             "INSERT INTO pet_action (pet_id, action_key, created_at_ms, updated_at_ms) VALUES ('ghost', 'tease', 1, 1)");
         return {};
       },
       "FOREIGN KEY constraint failed"},
  };
  // The cases share one database, so a row left by one would also spoil the count of the next.
  for (const auto& c : cases) {
    auto result = db.with_connection([&](Connection& conn) { return transaction(conn, [&] { return c.body(conn); }); });
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(count_tasks(db), 0) << c.what;
    // The connection is out of the transaction and usable.
    EXPECT_TRUE(db.with_connection([](Connection& conn) -> Result<> {
      // SQLite refuses BEGIN inside an open transaction, so an empty one succeeds only if the
      // failed one has ended.
      return transaction(conn, [&]() -> Result<> { return {}; });
    })) << c.what;
  }
}

TEST(Database, closed_database_refuses_until_reopened) {
  StoreApp s;
  auto& db = s.database();
  ASSERT_TRUE(close_database_for_update(db));
  // The body must not run at all; the count of 0 after reopening confirms it.
  auto refused = db.with_connection([](Connection& c) -> Result<> {
    c.exec("INSERT INTO tasks VALUES ('a', 't', '', 0, 0, 0, 0, 0)");
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "database is closed");
  EXPECT_EQ(s.error_of("get_preferences"), "database is closed");

  ASSERT_TRUE(reopen_database(db));
  EXPECT_EQ(count_tasks(db), 0);
  EXPECT_TRUE(s.call("get_preferences"));
  // A second reopen keeps the open connection.
  Connection* before = &s.connection();
  ASSERT_TRUE(reopen_database(db));
  EXPECT_EQ(&s.connection(), before);
}

TEST(Database, operation_broken_off_poisons_the_lock) {
  StoreApp s;
  auto& db = s.database();
  auto broken = db.with_connection([](Connection& c) -> Result<> {
    c.exec("INSERT INTO tasks VALUES ('a', 't', '', 0, 0, 0, 0, 0)");
    throw std::logic_error("half-way");
  });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "half-way");
  auto count = count_tasks(db);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "database lock poisoned");
  // Neither reopening nor closing clears the poison.
  for (auto result : {reopen_database(db), close_database_for_update(db)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "database lock poisoned");
  }
  EXPECT_EQ(s.error_of("get_preferences"), "database lock poisoned");
}

TEST(Database, deleting_a_pet_deletes_its_rows_and_rows_need_a_pet) {
  StoreApp s;
  auto& c = s.connection();
  auto pet = PetId::parse(kPetA).value();
  s.add_pet(kPetA, "Mochi", "adopted", 1);
  ASSERT_TRUE(upsert_pet_runtime(c, pet));
  ASSERT_TRUE(ensure_pet_action_row(c, pet, "tease"));
  // Deletes only the parent row; the runtime and action rows must go with it by cascade.
  c.exec("DELETE FROM pet");
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM pet_action"), 0);
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM pet_runtime"), 0);

  // The id is still well formed but its pet is gone, and the violation arrives as an error Result,
  // not an exception.
  auto orphan = ensure_pet_action_row(c, pet, "tease");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace quillow::store::testing
