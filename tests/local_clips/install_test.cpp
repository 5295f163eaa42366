/*
 * Checks that swapping a finished frame folder in for an installed clip changes the folder and its
 * database row together or not at all. The fixture supplies a pet folder, a store with one adopted
 * pet, ready requests, and readers for the row, the backup names and a text tag stored in the
 * frames. Tests install a clip, disturb a step or an input, then compare tag and row with what
 * stood before. The recovery test at the end needs no store: it lays out folders as an interrupted
 * install leaves them and runs the sweep over them.
 */
#include "clip_fixtures.h"

#include <clip_files/layout.h>
#include <local_clips/install.h>

#include "store_test_support.h"

#include <store/pet_action_fields.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <gtest/gtest.h>

#include <thread>

namespace quillow::local_clips::testing {
namespace {

using store::testing::kPetA;
using store::testing::StoreApp;
using store::testing::text_of;

// Fields stand in the column order of the SELECT in row(), which fills this struct by position;
// zip_url takes playable_zip_url.
struct Row {
  std::optional<std::string> raw_url, playable_path, task_id, zip_url;
};

class Install : public ::testing::Test {
 protected:
  // The pet row is added as well as the folder because an install writes to both the disk and the
  // store.
  Install() {
    s.add_pet(kPetA, "Mochi", "adopted", 1);
    std::filesystem::create_directories(pet);
  }

  // Builds a complete clip in a work folder inside the pet folder, as a caller would hand it over.
  // The tag marks its frames, so a test can tell which clip ended up installed.
  std::filesystem::path finished(const std::string& tag, std::size_t frames = 2) {
    auto folder = clip_files::new_work_folder_path(pet) / "frames";
    write_clip(folder, "tease", frames, tag);
    return folder;
  }
  ClipInstallRequest request(const std::filesystem::path& folder) {
    return {.pet_folder = pet, .clip_key = "tease", .finished_folder = folder, .app = s.t.app.get(), .pet_id = id};
  }
  // Gives a Row of empty optionals when the pet has no 'tease' row, so a missing row and a row of
  // NULLs look the same to the tests.
  Row row() {
    SQLite::Statement q(s.connection(),
                        "SELECT raw_url, playable_path, task_id, playable_zip_url FROM pet_action "
                        "WHERE pet_id = ?1 AND action_key = 'tease'");
    q.bind(1, std::string(kPetA));
    if (!q.executeStep()) return {};
    return {store::column_optional_text(q, 0), store::column_optional_text(q, 1), store::column_optional_text(q, 2),
            store::column_optional_text(q, 3)};
  }
  // Collects only the names of set-aside old clips. Work folders made by finished() also start
  // with a dot in some cases and are not what these tests count.
  std::vector<std::string> dot_entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pet)) {
      auto name = e.path().filename().string();
      if (name.starts_with(".previous-")) names.push_back(name);
    }
    return names;
  }
  // The tag follows the first 16 bytes of the frame file, so cutting those off leaves just the
  // text given to finished().
  std::string frame_tag() { return slurp(pet / "tease" / "0000.webp").substr(16); }

  // Must be declared before pet, whose initializer calls s.pets(); members are initialized in
  // declaration order.
  StoreApp s;
  store::PetId id = store::PetId::parse(kPetA).value();
  std::filesystem::path pet = s.pets() / kPetA;
};

TEST_F(Install, first_install_then_replacement_leave_no_backup) {
  auto first = install_frame_directory(request(finished("one", 3)));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (pet / "tease" / "manifest.json").string());
  EXPECT_EQ(row().playable_path, *first);
  EXPECT_EQ(frame_tag(), "one");

  // The replacement has one frame where the first clip had three. A merge into the old folder
  // would leave 0002.webp behind, so its absence shows that the folder was replaced as a whole.
  auto second = install_frame_directory(request(finished("two", 1)));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(frame_tag(), "two");
  EXPECT_FALSE(std::filesystem::exists(pet / "tease" / "0002.webp"));  // only the new files
  EXPECT_TRUE(dot_entries().empty());
  EXPECT_TRUE(clip_files::read_clip_manifest_in(pet, "tease"));
}

TEST_F(Install, processed_clip_clears_sources_and_for_video_the_raw_file) {
  struct Case {
    clip_files::MediaKind kind;
    std::optional<std::string> raw_url;
    bool raw_video_stays;
    std::optional<std::string> stored_raw_url;
  };
  // The second column is the URL sent with the request, the last one the URL expected in the row
  // afterwards. With no URL or an empty one, the old value stays; a strip also leaves the raw
  // video file alone.
  const std::vector<Case> cases = {
      {clip_files::MediaKind::video, "https://v/new.mp4", false, "https://v/new.mp4"},
      {clip_files::MediaKind::strip, std::nullopt, true, "https://v/old.mp4"},
      {clip_files::MediaKind::video, "", false, "https://v/old.mp4"},  // empty keeps the stored value
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh row holding the old URL and a task id, because the case before
    // it cleared the task id and may have changed the URL.
    s.connection().exec("DELETE FROM pet_action");
    s.connection().exec(std::string("INSERT INTO pet_action (pet_id, action_key, raw_url, task_id, created_at_ms, "
                                    "updated_at_ms) VALUES ('") +
                        kPetA + "', 'tease', 'https://v/old.mp4', 'task-9', 1, 1)");
    put_file(pet / ".sources" / "tease" / "task-x.mp4", "cached");
    put_file(pet / "tease.mp4", "raw");
    auto req = request(finished("p"));
    req.source_kind = c.kind;
    req.raw_url = c.raw_url;
    req.clear_task_id = true;
    ASSERT_TRUE(install_processed_clip(req));
    EXPECT_FALSE(std::filesystem::exists(pet / ".sources" / "tease"));
    EXPECT_EQ(std::filesystem::exists(pet / "tease.mp4"), c.raw_video_stays);
    EXPECT_EQ(row().raw_url, c.stored_raw_url);
    EXPECT_EQ(row().task_id, std::nullopt);
  }
  // The ZIP path touches neither.
  put_file(pet / ".sources" / "tease" / "task-x.mp4", "cached");
  put_file(pet / "tease.mp4", "raw");
  // The last case cleared the task id, so it is set again to show that this path keeps it.
  s.connection().exec("UPDATE pet_action SET task_id = 'task-9'");
  ASSERT_TRUE(install_frame_directory(request(finished("z"))));
  EXPECT_TRUE(std::filesystem::exists(pet / ".sources" / "tease" / "task-x.mp4"));
  EXPECT_TRUE(std::filesystem::exists(pet / "tease.mp4"));
  EXPECT_EQ(row().task_id, "task-9");
}

TEST_F(Install, a_failure_at_any_step_leaves_the_old_clip_and_row) {
  ASSERT_TRUE(install_frame_directory(request(finished("old"))));
  s.connection().exec("UPDATE pet_action SET raw_url = 'https://keep'");
  const auto before = row();
  // The installed clip and its row are shared by all three rounds, so each round also relies on
  // the one before having restored them fully.
  for (auto step : {InstallStep::backup, InstallStep::move_into_place, InstallStep::commit}) {
    auto folder = finished("new");
    auto req = request(folder);
    req.raw_url = "https://changed";
    // The hook is asked at each step and its error ends the install there. Returning an empty
    // Result lets the other steps go on, so exactly one step fails per round.
    req.fault = [step](InstallStep at) -> Result<> {
      if (at == step) return std::unexpected(std::string("injected"));
      return {};
    };
    auto result = install_processed_clip(req);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "injected");
    EXPECT_EQ(frame_tag(), "old") << static_cast<int>(step);
    EXPECT_TRUE(clip_files::read_clip_manifest_in(pet, "tease"));
    // The request carried a different URL, so an unchanged value means that nothing of the failed
    // install reached the row.
    EXPECT_EQ(row().raw_url, before.raw_url);
    EXPECT_TRUE(dot_entries().empty());
    // The finished folder is the caller's when the swap never happened.
    EXPECT_EQ(std::filesystem::exists(folder), step != InstallStep::commit);
  }
}

TEST_F(Install, closed_database_puts_the_old_clip_back) {
  ASSERT_TRUE(install_frame_directory(request(finished("old"))));
  // With the database closed the file swap can still be done but the row can't be written, so the
  // old folder has to come back.
  ASSERT_TRUE(store::close_database_for_update(s.database()));
  auto result = install_frame_directory(request(finished("new")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "database is closed");
  EXPECT_EQ(frame_tag(), "old");
  ASSERT_TRUE(store::reopen_database(s.database()));
}

TEST_F(Install, a_missing_finished_folder_fails_with_the_system_text) {
  ASSERT_TRUE(install_frame_directory(request(finished("old"))));
  // This path is never created. The old clip must survive although the request fails for lack of a
  // source folder.
  auto result = install_frame_directory(request(pet / ".webp-gone" / "frames"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(frame_tag(), "old");
  // Empty, parent folder, hidden name, nested path, capital letter and leading space. The finished
  // folder is valid each time, so the refusal comes from the key alone, before it can become part
  // of a path.
  for (const char* key : {"", "..", ".previous-x", "a/b", "Tease", " tease"}) {
    auto bad = request(finished("x"));
    bad.clip_key = key;
    EXPECT_EQ(install_frame_directory(bad).error(), "Invalid frame directory") << key;
  }
  EXPECT_EQ(frame_tag(), "old");
}

TEST_F(Install, removals_do_not_follow_links) {
  const auto outside = s.t.dir.path() / "outside";
  put_file(outside / "keep.txt", "keep");
  std::filesystem::create_directories(pet / ".sources");
  std::filesystem::create_directory_symlink(outside, pet / ".sources" / "tease");
  ASSERT_TRUE(remove_action_sources(pet, "tease"));
  // symlink_status looks at the link itself. Plain exists() would follow it and report on the
  // target instead.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pet / ".sources" / "tease")));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  // Having nothing to remove counts as success.
  EXPECT_TRUE(remove_action_sources(pet, "never_there"));

  std::filesystem::create_symlink(outside / "keep.txt", pet / "tease.mp4");
  remove_raw_video(pet, "tease");
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  remove_raw_video(pet, "tease");  // nothing there: ignored
}

TEST_F(Install, raw_url_and_zip_url_services) {
  // value() throws if the read itself fails, so an empty result here means that no usable URL is
  // stored, not that the query broke.
  auto raw = [&] { return store::read_pet_action_raw_url(s.connection(), id.str(), "tease").value(); };
  EXPECT_EQ(raw(), std::nullopt);
  // The stored text is a blank, a tab and a blank. After trimming nothing is left, which reads the
  // same as having no URL.
  s.connection().exec(std::string("INSERT INTO pet_action (pet_id, action_key, raw_url, created_at_ms, updated_at_ms) "
                                  "VALUES ('") +
                      kPetA + "', 'tease', ' \t ', 1, 1)");
  EXPECT_EQ(raw(), std::nullopt);
  s.connection().exec("UPDATE pet_action SET raw_url = '  https://v/1.mp4 \n'");
  EXPECT_EQ(raw(), "https://v/1.mp4");
  // No row exists for 'wave_2' yet, so this call has to create one; it also trims the URL before
  // storing it.
  ASSERT_TRUE(with_database_lock(s.database(), id, "wave_2", "  https://z/p.zip "));
  EXPECT_EQ(text_of(s.connection(), "SELECT playable_zip_url FROM pet_action WHERE action_key = 'wave_2'"),
            "https://z/p.zip");
  ASSERT_TRUE(store::close_database_for_update(s.database()));
  EXPECT_EQ(with_database_lock(s.database(), id, "wave_2", "x").error(), "database is closed");
  ASSERT_TRUE(store::reopen_database(s.database()));
}

// Each folder stands for one point at which an install can stop. The backup names carry no clip
// key, so the key has to come from the contents: the first backup returns as "tease" because no
// such folder exists, while the second finds "wave" in place and is dropped.
TEST(InstallRecovery, backups_return_or_go_and_upload_leftovers_are_swept) {
  quillow::testing::TempDir dir;
  const auto pet = dir.path() / "pet";
  // Interrupted after the old clip was set aside: it returns.
  write_clip(pet / ".previous-11111111-1111-4111-8111-111111111111", "tease", 2, "old");
  // Interrupted after the new clip went into place: the backup goes.
  write_clip(pet / "wave", "wave", 1, "new");
  write_clip(pet / ".previous-22222222-2222-4222-8222-222222222222", "wave", 1, "old");
  // Half removed already (no manifest): it goes.
  put_file(pet / ".previous-33333333-3333-4333-8333-333333333333" / "0001.webp", webp_bytes());
  // A link under a backup name is removed as a link.
  const auto outside = dir.path() / "outside";
  // A complete clip under a key that the pet lacks. If the link were followed as a backup, a
  // "sit_idle" folder would turn up in the listing below.
  write_clip(outside, "sit_idle");
  std::filesystem::create_directory_symlink(outside, pet / ".previous-44444444-4444-4444-8444-444444444444");
  put_file(pet / ".upload-tease-55555555-5555-4555-8555-555555555555.zip", "PK");
  put_file(pet / ".zip-keep", "left for the store's sweep");

  // Takes the folder that holds the pet folders, not a single pet.
  recover_interrupted_installs(dir.path());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(pet)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".zip-keep", "tease", "wave"}));
  EXPECT_EQ(slurp(pet / "tease" / "0000.webp").substr(16), "old");
  EXPECT_EQ(slurp(pet / "wave" / "0000.webp").substr(16), "new");
  EXPECT_TRUE(std::filesystem::exists(outside / "manifest.json"));
}

}  // namespace
}  // namespace quillow::local_clips::testing
