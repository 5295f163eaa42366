// A database file damaged on disk (a bad sector, a crash of the disk, a
// copy cut short) is refused at start-up and left as it is.
#include "store_test_support.h"

#include <store/preferences.h>
#include <store/preferences_write.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace quillow::store::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact, as the tests compare the file before and after a refused
// opening.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A migrated file, closed again (its write-ahead log folded in), and where
// the preferences table's root page starts in it.
struct ClosedDatabase {
  // Leaves page_size and root_page for overwrite(). The database pointer is a local, so it is
  // released when the constructor ends. A failed opening is reported with EXPECT, since gtest's
  // ASSERT returns from the function in a way that a constructor does not allow.
  ClosedDatabase() {
    auto database = init_database(*t.app);
    EXPECT_TRUE(database) << database.error();
    (void)(*database)->with_connection([&](Connection& c) -> Result<> {
      page_size = integer_of(c, "PRAGMA page_size");
      root_page = integer_of(c, "SELECT rootpage FROM sqlite_master WHERE name = 'preferences'");
      return {};
    });
  }
  fs::path path() const { return t.roaming() / "quillow.sqlite3"; }
  void overwrite(std::int64_t offset_in_page, const std::string& bytes) const {
    // Opening for both reading and writing keeps the content; writing alone would truncate the
    // file.
    std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1: with pages of 4096 bytes, root page 3 would start at 2 * 4096 =
    // 8192.
    file.seekp((root_page - 1) * page_size + offset_in_page);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TestApp t;
  std::int64_t page_size = 0, root_page = 0;
};

// The fixed seed gives the same bytes in every run, so a failure can be repeated.
std::string noise(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

TEST(DamagedDatabase, a_damaged_preferences_page_is_refused_and_the_file_kept_as_it_is) {
  struct Case {
    const char* damage;
    std::int64_t offset;  // in the page; negative from its end
    std::string bytes;
  };
  // The offsets follow SQLite's page layout: a leaf page starts with an 8-byte header, the cell
  // pointers come next, and the cells fill the page from its end. So 8 hits the pointers and -400
  // the row; on a page of 4096 bytes that is offset 3696.
  const Case cases[] = {
      {"page header zeroed", 0, std::string(400, '\0')},       {"cell pointers zeroed", 8, std::string(400, '\0')},
      {"cell pointers overwritten", 8, std::string(400, 'A')}, {"the row's cell zeroed", -400, std::string(400, '\0')},
      {"the row's cell overwritten", -400, noise(400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    ClosedDatabase db;
    db.overwrite(c.offset < 0 ? db.page_size + c.offset : c.offset, c.bytes);
    // Taken after the damage, so that the later comparison shows what the refused opening did to
    // the file.
    const std::string before = file_bytes(db.path());

    auto opened = init_database(*db.t.app);
    ASSERT_FALSE(opened) << "a damaged file was opened";
    EXPECT_TRUE(opened.error().starts_with("The database file " + db.path().string() + " is damaged ("))
        << opened.error();
    EXPECT_NE(opened.error().find("It was left as it is, so that it can be recovered."), std::string::npos);
    EXPECT_NE(opened.error().find("There is no backup copy of it: one is made in " + db.t.roaming().string() +
                                  ", named quillow.sqlite3.backup- and the time, before each upgrade of the file."),
              std::string::npos)
        << opened.error();
    EXPECT_EQ(file_bytes(db.path()), before);
    EXPECT_FALSE(fs::exists(db.path().string() + "-wal"));
    EXPECT_FALSE(fs::exists(db.path().string() + "-shm"));
  }
}

TEST(DamagedDatabase, the_refusal_names_the_newest_backup_copy) {
  ClosedDatabase db;
  // A copy counts when digits alone follow "backup-", and the largest number wins. The bare name
  // and 9x are no times, although 9x would sort last as text, and 1900000000000 belongs to another
  // file.
  for (const char* name :
       {"quillow.sqlite3.backup-1700000000000", "quillow.sqlite3.backup-1800000000000", "quillow.sqlite3.backup-",
        "quillow.sqlite3.backup-9x", "other.sqlite3.backup-1900000000000"}) {
    write_file(db.t.roaming() / name, "copy");
  }
  db.overwrite(0, std::string(400, '\0'));
  auto opened = init_database(*db.t.app);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().ends_with("Its newest backup copy is " +
                                       (db.t.roaming() / "quillow.sqlite3.backup-1800000000000").string() + "."))
      << opened.error();
}

TEST(DamagedDatabase, a_file_that_is_no_database_is_refused_the_same_way) {
  TestApp t;
  write_file(t.roaming() / "quillow.sqlite3", std::string(4096, 'x'));
  auto opened = init_database(*t.app);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("The database file " + (t.roaming() / "quillow.sqlite3").string() +
                                         " is damaged (file is not a database)."))
      << opened.error();
  EXPECT_EQ(file_bytes(t.roaming() / "quillow.sqlite3"), std::string(4096, 'x'));
  // Nothing new beside it: the refusal left no empty log or shared-memory file.
  EXPECT_FALSE(fs::exists(t.roaming() / "quillow.sqlite3-wal"));
  EXPECT_FALSE(fs::exists(t.roaming() / "quillow.sqlite3-shm"));
}

TEST(DamagedDatabase, a_check_that_runs_out_of_time_lets_a_large_file_open) {
  TempDir dir;
  const fs::path path = dir.path() / "quillow.sqlite3";
  {
    // The block closes the connection before the checks below read the file.
    auto connection = open_database(path).value();
    // 50000 rows of 80 hex characters put 4 MB of text in the table and again in the index, enough
    // work to outlast a limit of 1 ms.
    connection->exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT); CREATE INDEX tb ON t (b);");
    connection->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
        "INSERT INTO t (b) SELECT hex(randomblob(40)) FROM n");
  }
  // Running out of time is a result of its own, apart from damage; the second check, with up to 60
  // seconds, shows that the same file is sound.
  EXPECT_EQ(check_database_file(path, std::chrono::milliseconds(1)), FileCheck::unfinished);
  EXPECT_EQ(check_database_file(path, std::chrono::seconds(60)), FileCheck::sound);
}

// A place where the database cannot live: a folder of that name, or a file
// that cannot be written (write-protected, on a read-only mount).
TEST(DatabasePath, a_folder_or_an_unwritable_file_is_refused_with_its_name) {
  struct Case {
    const char* place;
    std::function<bool(const fs::path&)> make;  // false: not possible here
    std::string cause;
  };
  const auto read_only_file = [](const fs::path& path) {
    {
      // A valid migrated database, so that the missing write access is the one reason to refuse
      // it.
      ClosedDatabase db;
      fs::copy_file(db.path(), path);
    }
    const std::string file = "'" + path.string() + "'";
    // Binds the file onto itself and makes that mount read-only. Permission bits would not do:
    // mounting takes root rights, and root can write past them. If either command fails, the case
    // counts as not possible here.
    return std::system(("mount --bind " + file + " " + file + " 2>/dev/null").c_str()) == 0 &&
           std::system(("mount -o remount,ro,bind " + file + " " + file + " 2>/dev/null").c_str()) == 0;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& path) { return fs::create_directories(path); }, " is a folder, not a file."},
      {"a read-only file", read_only_file, " cannot be written: Read-only file system."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    TestApp t;
    fs::create_directories(t.roaming());
    const fs::path path = t.roaming() / "quillow.sqlite3";
    const bool made = c.make(path);
    if (made) {
      auto opened = init_database(*t.app);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), "The database file " + path.string() + c.cause);
      EXPECT_FALSE(fs::exists(path.string() + "-wal"));
      EXPECT_FALSE(fs::exists(path.string() + "-shm"));
    }
    (void)std::system(("umount '" + path.string() + "' 2>/dev/null").c_str());
    // The skip returns from the test, so it comes after the unmount, which also undoes a bind
    // whose switch to read-only failed.
    if (!made) GTEST_SKIP() << c.place << " cannot be made here";
  }
}

// A file whose preferences page reads as an empty table passes SQLite's
// checks: the row is gone, and a patch must not be answered as saved.
TEST(DamagedDatabase, a_patch_that_writes_no_row_fails) {
  StoreApp s;
  // Leaves a sound table with no row, so an UPDATE succeeds in SQLite but changes nothing.
  s.connection().exec("DELETE FROM preferences");
  EXPECT_EQ(s.error_of("patch_preferences", {{"patch", {{"locale", "de"}}}}), kPreferencesRowMissing);
  EXPECT_EQ(save_preferences(s.database(), {{"scale", 1.2}}), std::unexpected(std::string(kPreferencesRowMissing)));
  // Neither call may put the row back on its own.
  EXPECT_EQ(integer_of(s.connection(), "SELECT COUNT(*) FROM preferences"), 0);
}

}  // namespace
}  // namespace quillow::store::testing
