/*
 * Tests the commands that list, fetch and delete a pet's local action clips, along with the
 * start-up repair and the progress reports. Disk and database are two views of the same clips:
 * listing reads the pet's folder and records new clips as rows, and fetching one clip then needs
 * both the row and readable files. Deletion moves the files into a staging folder, lets the
 * lifecycle hook reset the row, and removes them last, so an interrupted deletion can be finished
 * at the next start. The final tests check error wording, throttling and timing without these
 * commands.
 */
#include "clip_fixtures.h"

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <core/crypto.h>
#include <local_clips/commands.h>
#include <local_clips/deletion.h>
#include <local_clips/lifecycle_hooks.h>
#include <local_clips/listing.h>
#include <local_clips/progress.h>

#include "store_test_support.h"

#include <store/pet_actions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quillow::local_clips::testing {
namespace {

using store::testing::kPetA;
using store::testing::kPetB;
using store::testing::StoreApp;
using store::testing::text_of;

// Gives each test an adopted pet, a router with the clip commands, and lifecycle hooks that note
// down recorded clips. Most commands run through call(), so argument checks are tested along with
// the work.
class ClipCommands : public ::testing::Test {
 protected:
  ClipCommands() {
    // The pet is adopted because deletion refuses a pet that is not.
    s.add_pet(kPetA, "Mochi", "adopted", 1);
    register_commands(router);
    auto hooks = file_steps_only_hooks();
    // Notes each clip handed to the lifecycle, so a test can tell a first recording from a listing
    // that wrote nothing.
    hooks.clip_recorded = [this](App&, const std::string& pet, const std::string& key, const std::string& path) {
      recorded.push_back(pet + " " + key + " " + path);
    };
    // The hooks live in the app's state, where the deletion tests later swap single ones.
    s.t.app->state().manage(std::make_shared<ActionLifecycleHooks>(std::move(hooks)));
  }
  CommandResult call(const std::string& name, Json args) {
    // The answer comes through a callback and is read right after dispatch, so these commands must
    // answer before dispatch returns.
    std::optional<CommandResult> answer;
    router.dispatch(*s.t.app, CommandCall{name, std::move(args), false, "control-panel",
                                          [&](CommandResult r) { answer = std::move(r); }});
    EXPECT_TRUE(answer) << name;
    // An absent answer becomes an error, so callers can inspect the result in any case.
    return answer ? *answer : command_error("no answer");
  }
  Json list() {
    auto r = call("list_local_action_clips", {{"petId", kPetA}});
    EXPECT_TRUE(r) << (r ? "" : r.error().dump());
    // After a failure the null value iterates as empty, so the caller's comparison fails instead
    // of throwing.
    return r ? *r : Json();
  }
  std::vector<std::string> keys(const Json& clips) {
    std::vector<std::string> out;
    for (const auto& c : clips) out.push_back(c["clipKey"]);
    return out;
  }
  std::optional<std::string> stored_path(const std::string& key) {
    // Searches by key alone, which is enough while a single pet has rows.
    return text_of(s.connection(), "SELECT playable_path FROM pet_action WHERE action_key = '" + key + "'");
  }

  // Must stay above the pet path, whose initializer calls s.pets(); members are built in the order
  // they are declared.
  StoreApp s;
  Router router;
  std::vector<std::string> recorded;
  std::filesystem::path pet = s.pets() / kPetA;
};

TEST_F(ClipCommands, listing_reconciles_disk_and_database) {
  EXPECT_EQ(list(), Json::array());  // no pet folder yet
  write_clip(pet / "tease", "tease");
  write_clip(pet / "tease_2", "tease_2");
  write_clip(pet / "sit_idle", "sit_idle");
  // Folder name and manifest key disagree, which is enough for the reader to refuse the clip.
  write_clip(pet / "lick_paw", "wrong_key");  // fails the reader
  write_clip(pet / "Wave", "Wave");           // not an action key
  // The clip itself is good; its place inside a dotted folder keeps it out of the listing.
  write_clip(pet / ".webp-1234" / "frames", "tease");
  std::filesystem::create_directories(pet / ".sources");
  put_file(pet / "avatar.png", "png");
  put_file(pet / "scratch", "a file, not a folder");
  const auto outside = s.t.dir.path() / "outside" / "typing";
  write_clip(outside, "typing");
  // The link leads to a readable clip outside the pet's folder. Neither the listing nor the
  // database may take it in.
  std::filesystem::create_directory_symlink(outside, pet / "typing");

  // Clips appear: recorded on the spot and handed to the action lifecycle.
  EXPECT_EQ(keys(list()), (std::vector<std::string>{"sit_idle", "tease", "tease_2"}));
  EXPECT_EQ(stored_path("tease"), (pet / "tease" / "manifest.json").string());
  // One call for each listed clip, in the listed order, so index 1 is tease.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[1], std::string(kPetA) + " tease " + (pet / "tease" / "manifest.json").string());
  EXPECT_FALSE(stored_path("typing"));
  EXPECT_NE(s.t.log_text().find("[native] list-clips pet_id=" + std::string(kPetA) +
                                " count=3 clips=[(\"sit_idle\", 2, Some(\""),
            std::string::npos);

  // Listed again without writing.
  recorded.clear();
  // Sets a mark that a row write in the next listing would be expected to change; a maximum of 7
  // afterwards shows that none did.
  s.connection().exec("UPDATE pet_action SET updated_at_ms = 7");
  EXPECT_EQ(list().size(), 3u);
  EXPECT_TRUE(recorded.empty());
  EXPECT_EQ(store::testing::integer_of(s.connection(), "SELECT MAX(updated_at_ms) FROM pet_action"), 7);

  // A clip that stops reading vanishes; its stored path stays as it was.
  std::filesystem::remove(pet / "tease_2" / "0001.webp");
  EXPECT_EQ(keys(list()), (std::vector<std::string>{"sit_idle", "tease"}));
  EXPECT_TRUE(stored_path("tease_2"));

  // While the database is closed the listing fails; the sources still answer.
  ASSERT_TRUE(store::close_database_for_update(s.database()));
  // Listing clips has to compare with the rows, so it fails; the raw sources come from the files
  // alone.
  EXPECT_EQ(call("list_local_action_clips", {{"petId", kPetA}}).error(), "database is closed");
  EXPECT_TRUE(call("list_local_action_sources", {{"petId", kPetA}}));
  ASSERT_TRUE(store::reopen_database(s.database()));

  // Another spelling of the id reaches the same rows, and the lifecycle hears the canonical id.
  write_clip(pet / "scratch_2", "scratch_2");
  // Emptied after the new clip is written, so only what the next listing reports is counted.
  recorded.clear();
  std::string upper = kPetA;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(keys(call("list_local_action_clips", {{"petId", upper}}).value()),
            (std::vector<std::string>{"scratch_2", "sit_idle", "tease"}));
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0].starts_with(std::string(kPetA) + " scratch_2 "));
  EXPECT_EQ(call("get_local_action_clip", {{"petId", upper}, {"clipKey", "tease"}}).value()["clipKey"], "tease");

  // The error quotes the id without its blanks, so trimming comes before the check.
  EXPECT_EQ(call("list_local_action_clips", {{"petId", " abc "}}).error(), "Invalid pet id: abc");
  EXPECT_EQ(call("list_local_action_sources", {{"petId", "abc"}}).error(), "Invalid pet id: abc");
}

TEST_F(ClipCommands, raw_video_sources) {
  // Only sit_idle.mp4 and tease.mp4 count. The others fail on the capital extension, the leading
  // dot, being a folder, and a name that is not an action key.
  put_file(pet / "sit_idle.mp4", "raw");
  put_file(pet / "tease.mp4", "raw");
  put_file(pet / "wave.MP4", "raw");
  put_file(pet / ".tease.mp4", "raw");
  std::filesystem::create_directories(pet / "typing.mp4");
  put_file(pet / "Bad.mp4", "raw");
  // The task id is taken from the clip of the same key. A valid UUID keeps its upper-case letters,
  // and text that is not a UUID gives null while the source stays listed.
  write_clip(pet / "tease", "tease", 1, "", "0F8FAD5B-D9CB-469F-A165-70867728950E");
  write_clip(pet / "sit_idle", "sit_idle", 1, "", "not-a-uuid");
  auto sources = call("list_local_action_sources", {{"petId", kPetA}}).value();
  EXPECT_EQ(sources, Json::parse(R"([{"clipKey":"sit_idle","rawPath":")" + (pet / "sit_idle.mp4").string() +
                                 R"(","taskId":null},{"clipKey":"tease","rawPath":")" + (pet / "tease.mp4").string() +
                                 R"(","taskId":"0F8FAD5B-D9CB-469F-A165-70867728950E"}])"));
  // A pet without a folder has an empty list of sources, not an error.
  EXPECT_EQ(call("list_local_action_sources", {{"petId", kPetB}}).value(), Json::array());
}

TEST_F(ClipCommands, one_clip_only_when_the_database_says_playable) {
  write_clip(pet / "tease", "tease");
  EXPECT_EQ(call("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "Tease"}}).error(), "Invalid action clip.");
  // The files are readable, but no listing has recorded them yet, so the answer is null and not an
  // error.
  EXPECT_EQ(call("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "tease"}}).value(), nullptr);
  // Called for its side effect: listing writes the row that makes the clip playable.
  list();
  auto clip = call("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "tease"}}).value();
  EXPECT_EQ(clip["manifestPath"], (pet / "tease" / "manifest.json").string());
  // The key is checked trimmed and looked up as given: a padded one names no row.
  auto padded = call("get_local_action_clip", {{"petId", kPetA}, {"clipKey", " tease "}});
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(*padded, nullptr);
  // The row still names the clip, but the files no longer read, so the answer goes back to null.
  std::filesystem::remove(pet / "tease" / "0000.webp");
  EXPECT_EQ(call("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "tease"}}).value(), nullptr);
}

TEST_F(ClipCommands, deletion_removes_the_files_and_checks_its_arguments) {
  write_clip(pet / "tease", "tease");
  put_file(pet / "tease.mp4", "raw");
  put_file(pet / ".sources" / "tease" / "task-x.mp4", "cached");
  write_clip(pet / "sit_idle", "sit_idle");
  list();
  // Fills the remaining columns, so the deletion runs against a row with full data.
  s.connection().exec("UPDATE pet_action SET task_id = 't', raw_url = 'r', playable_zip_url = 'https://z'");

  // Both arguments are padded and still find the clip, unlike the fetch command, where a padded
  // key names no row.
  auto deleted = call("delete_local_pet_action", {{"petId", std::string(" ") + kPetA}, {"clipKey", " tease "}});
  ASSERT_TRUE(deleted) << deleted.error().dump();
  EXPECT_FALSE(std::filesystem::exists(pet / "tease"));
  EXPECT_FALSE(std::filesystem::exists(pet / "tease.mp4"));
  EXPECT_FALSE(std::filesystem::exists(pet / ".sources" / "tease"));
  EXPECT_TRUE(std::filesystem::exists(pet / "sit_idle"));
  // Listing again must not bring the deleted clip back, which it would if its folder were still
  // there.
  EXPECT_EQ(keys(list()), (std::vector<std::string>{"sit_idle"}));

  // Nothing there at all: it succeeds. (The row's part is the lifecycle's,
  // tested with the program's wiring.)
  ASSERT_TRUE(call("delete_local_pet_action", {{"petId", kPetA}, {"clipKey", "wave_2"}}));

  // A capital, a hyphen and a leading digit each break the form of an action key.
  for (const char* bad : {"Tease", "wave-2", "2wave"}) {
    EXPECT_EQ(call("delete_local_pet_action", {{"petId", kPetA}, {"clipKey", bad}}).error(), "Invalid action clip.");
  }
  // The key is fine here; the pet was not adopted in this fixture.
  EXPECT_EQ(call("delete_local_pet_action", {{"petId", kPetB}, {"clipKey", "tease"}}).error(),
            "Adopt this pet before using it on the desktop.");
  EXPECT_EQ(call("delete_local_pet_action", {{"petId", "  "}, {"clipKey", "tease"}}).error(), "Invalid pet id");
}

TEST_F(ClipCommands, deletion_leaves_odd_entries_and_never_follows_links) {
  const auto outside = s.t.dir.path() / "outside";
  write_clip(outside / "tease", "tease");
  put_file(outside / "raw.mp4", "raw");
  std::filesystem::create_directories(pet);
  std::filesystem::create_directory_symlink(outside / "tease", pet / "tease");
  std::filesystem::create_symlink(outside / "raw.mp4", pet / "tease.mp4");
  ASSERT_TRUE(call("delete_local_pet_action", {{"petId", kPetA}, {"clipKey", "tease"}}));
  // symlink_status looks at the link itself, whereas a plain exists follows it and reports a
  // dangling link as absent.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pet / "tease")));
  // Only the links were removed, the files behind them stay.
  EXPECT_TRUE(std::filesystem::exists(outside / "tease" / "manifest.json"));
  EXPECT_TRUE(std::filesystem::exists(outside / "raw.mp4"));

  // A file stands where a clip folder belongs, and a folder where the raw video belongs. Deletion
  // leaves entries of the wrong kind in place and still succeeds.
  put_file(pet / "wave", "a file named like the clip");
  std::filesystem::create_directories(pet / "wave.mp4");
  ASSERT_TRUE(call("delete_local_pet_action", {{"petId", kPetA}, {"clipKey", "wave"}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(pet / "wave"));
  EXPECT_TRUE(std::filesystem::is_directory(pet / "wave.mp4"));
}

TEST_F(ClipCommands, deletion_sets_the_files_aside_before_the_reset_and_removes_them_after) {
  write_clip(pet / "tease", "tease");
  put_file(pet / "tease.mp4", "raw");
  put_file(pet / ".sources" / "tease" / "source.mp4", "cached");
  put_file(pet / ".sources" / "wave" / "source.mp4", "another action's");
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pet)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> steps;
  // Takes over the row's part to look at the disk between the file steps. The hook decides when
  // they run: set aside first, then the row, then the removal.
  s.t.app->state().get<ActionLifecycleHooks>().reset_action =
      [&](App&, const std::string& pet_id, const std::string& key, const ClipFileSteps& files) -> Result<> {
    steps.push_back("reset " + pet_id + " " + key);
    // If the files cannot be moved, the hook stops before the row changes.
    if (auto aside = files.set_aside(); !aside) return aside;
    // Between the two steps the action's entries sit in one staging folder.
    auto names = listing();
    // These checks do not end the function: a fatal assertion needs one that returns void, and
    // this one returns a Result.
    EXPECT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    // ".delete-tease-" has 14 characters, so substr(14) is the varying tail, and the comparison
    // tests just the prefix.
    EXPECT_EQ(names[0], ".delete-tease-" + names[0].substr(14));
    EXPECT_EQ(names[1], ".sources");
    // Inside the staging folder the entries have fixed names: the clip folder is clip, the video
    // raw.mp4 and the cached sources sources.
    for (const char* staged : {"clip/manifest.json", "raw.mp4", "sources/source.mp4"}) {
      EXPECT_TRUE(std::filesystem::exists(pet / names[0] / staged)) << staged;
    }
    EXPECT_FALSE(std::filesystem::exists(pet / ".sources" / "tease"));
    steps.push_back("row written");
    // The result is kept so that the following step is noted even if the removal fails.
    auto removed = files.remove();
    steps.push_back("broadcast");
    return removed;
  };
  ASSERT_TRUE(call("delete_local_pet_action", {{"petId", kPetA}, {"clipKey", "tease"}}));
  EXPECT_EQ(steps, (std::vector<std::string>{"reset " + std::string(kPetA) + " tease", "row written", "broadcast"}));
  EXPECT_EQ(listing(), (std::vector<std::string>{".sources"}));
  // Only the deleted action's part of .sources goes; that of wave stays, and with it the shared
  // folder.
  EXPECT_TRUE(std::filesystem::exists(pet / ".sources" / "wave" / "source.mp4"));

  // A reset that cannot write its row puts every file back where it was.
  write_clip(pet / "tease", "tease");
  put_file(pet / "tease.mp4", "raw");
  // This hook moves the files, then acts as if the row could not be written. It must put them back
  // itself before it returns the error.
  s.t.app->state().get<ActionLifecycleHooks>().reset_action = [](App&, const std::string&, const std::string&,
                                                                 const ClipFileSteps& files) -> Result<> {
    if (auto aside = files.set_aside(); !aside) return aside;
    files.put_back();
    return std::unexpected(std::string("database is closed"));
  };
  auto refused = call("delete_local_pet_action", {{"petId", kPetA}, {"clipKey", "tease"}});
  // The hook's error reaches the caller unchanged, and reading it only on failure avoids asking a
  // success for an error.
  EXPECT_EQ(refused ? std::string("(ok)") : refused.error().get<std::string>(), "database is closed");
  // The original names are back and no staging folder is left behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{".sources", "tease", "tease.mp4"}));
  EXPECT_TRUE(clip_files::read_clip_manifest_in(pet, "tease"));
}

TEST_F(ClipCommands, start_up_finishes_every_deletion_a_crash_cut_short) {
  // Where a kill can leave a deletion: which entries it had moved into its
  // staging folder, and whether the row was reset already.
  struct Case {
    const char* name;
    // Lists the entries already inside the staging folder; those not named are created at their
    // usual place.
    std::vector<std::string> staged;
    bool row_written;
  };
  const std::vector<Case> cases = {
      {"staging folder made", {}, false},
      {"clip folder moved", {"clip"}, false},
      {"everything moved", {"clip", "raw.mp4", "sources"}, false},
      {"row written", {"clip", "raw.mp4", "sources"}, true},
      {"removal begun", {"clip"}, true},
  };
  auto row = [&](const std::string& key) {
    return text_of(s.connection(),
                   "SELECT coalesce(playable_path, '-') || coalesce(raw_url, '-') || "
                   "coalesce(task_id, '-') FROM pet_action WHERE action_key = '" +
                       key + "'");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each starts from an empty pet folder; the rows are cleared
    // further down for the same reason.
    std::filesystem::remove_all(pet);
    write_clip(pet / "wave", "wave");  // another action: untouched
    // The staging folder's name carries the action key, which tells the start-up step what to
    // finish even when the folder is empty.
    const auto staging = pet / (".delete-tease-" + new_uuid_v4());
    std::filesystem::create_directories(staging);
    const auto in = [&](const char* name) {
      return std::find(c.staged.begin(), c.staged.end(), name) != c.staged.end();
    };
    // Each entry is put in exactly one of two places, staged or original, as a move leaves it.
    write_clip(in("clip") ? staging / "clip" : pet / "tease", "tease");
    put_file(in("raw.mp4") ? staging / "raw.mp4" : pet / "tease.mp4", "raw");
    put_file((in("sources") ? staging / "sources" : pet / ".sources" / "tease") / "source.mp4", "cached");
    s.connection().exec("DELETE FROM pet_action");
    for (const char* key : {"tease", "wave"}) {
      // Only tease can have been reset, and only in the cases where the row was written before the
      // stop.
      const bool reset = c.row_written && std::string(key) == "tease";
      s.connection().exec(
          std::string("INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, task_id, "
                      "created_at_ms, updated_at_ms) VALUES ('") +
          kPetA + "', '" + key + "', " +
          (reset ? "NULL, NULL, NULL" : "'https://r', '" + (pet / key / "manifest.json").string() + "', 't'") +
          ", 1, 1)");
    }
    // Two leftovers that share the prefix but name no valid action: a plain file and a folder with
    // a capital in its key. Both must be gone afterwards too.
    put_file(pet / ".delete-not-a-folder", "x");
    std::filesystem::create_directories(pet / ".delete-Bad-0000");

    // Deletions are completed, not undone. Even in the first case, where nothing had moved yet,
    // the files go and the row is reset.
    finish_interrupted_deletions(s.pets(), s.database());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pet)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Whether the shared .sources folder itself remains is left open; its tease part is checked
    // below.
    std::erase(names, ".sources");
    EXPECT_EQ(names, (std::vector<std::string>{"wave"}));
    EXPECT_FALSE(std::filesystem::exists(pet / ".sources" / "tease"));
    EXPECT_EQ(row("tease"), "---");
    EXPECT_EQ(row("wave"), (pet / "wave" / "manifest.json").string() + "https://rt");
  }
}

TEST(FileErrors, name_the_clip_or_the_package_the_user_knows_never_a_staging_path) {
  const std::filesystem::path pet = "/home/u/.local/share/com.quillow.desktop/pets/p";
  const auto extract = pet / ".extract-1234";
  struct Case {
    std::string text, expected;
  };
  // A path inside the extraction folder becomes the package name and the path within it:
  // .extract-1234/happy_squint/0001.webp turns into happy_squint.zip: happy_squint/0001.webp. Text
  // without that folder stays as it is, including a path to a clip already in the pet's folder.
  const Case cases[] = {
      {(extract / "happy_squint" / "0001.webp").string() + ": No such file or directory",
       "happy_squint.zip: happy_squint/0001.webp: No such file or directory"},
      {extract.string() + ": Permission denied", "happy_squint.zip: Permission denied"},
      {"Invalid WebP manifest", "Invalid WebP manifest"},
      {(pet / "tease" / "0001.webp").string() + ": No such file or directory",
       (pet / "tease" / "0001.webp").string() + ": No such file or directory"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip_files::as_user_knows(c.text, extract, "happy_squint.zip"), c.expected) << c.text;
}

TEST(ClipProgress, throttle_and_log_lines) {
  quillow::testing::TestApp t;
  auto& app = *t.app;
  // Sets up the throttle in the app before the first report is sent.
  register_clip_progress_throttle(app);
  const auto t0 = std::chrono::steady_clock::now();
  // The times are passed in as offsets from one start, so the test needs no waiting and gives the
  // same result at any speed.
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  const std::string pet = new_uuid_v4();
  // Here emitted is the expected outcome, while forced is an input that gets a report through at
  // once.
  struct Report {
    int ms;
    std::string key, stage;
    bool forced;
    bool emitted;
  };
  // The interval runs from the last emitted report, not the last one received: the dropped reports
  // at 50 and 150 do not move it, so 200 minus 0 lets the fourth through. Each clip has its own
  // interval, which is why wave passes at 230, just after tease at 220. The final report, at 100,
  // lies before that and counts as too soon.
  const std::vector<Report> reports = {
      {0, "tease", "framing", false, true},    // first ever: emitted, not logged
      {50, "tease", "framing", false, false},  // same stage within 200 ms: dropped
      {150, "tease", "framing", false, false},
      {200, "tease", "framing", false, true},    // exactly 200 ms after the last emitted
      {210, "tease", "verifying", false, true},  // new stage: logged
      {220, "tease", "verifying", true, true},   // forced: logged
      {230, "wave", "verifying", false, true},   // another clip is not throttled
      {100, "wave", "verifying", false, false},  // a clock reading before the stored one
  };
  std::size_t expected_events = 0;
  for (const auto& r : reports) {
    emit_local_clip_progress(app, pet, r.key, r.stage, 3, 9, r.forced, at(r.ms));
    if (r.emitted) ++expected_events;
    // The running total is compared after each report, so a failure points to the exact one that
    // was wrongly sent or dropped.
    EXPECT_EQ(t.shell.events().size(), expected_events) << r.ms << " " << r.key;
  }
  // The last report was dropped, so the newest event is still the one for wave at 230. The text
  // also fixes the order of the members.
  EXPECT_EQ(t.shell.events().back().payload.dump(),
            "{\"petId\":\"" + pet + "\",\"clipKey\":\"wave\",\"stage\":\"verifying\",\"completed\":3,\"total\":9}");
  // Without counts the event leaves out both members, whereas the log line writes None for them.
  emit_local_clip_progress(app, pet, "tease", "ready", std::nullopt, std::nullopt, true, at(300));
  EXPECT_EQ(t.shell.events().back().payload.dump(),
            "{\"petId\":\"" + pet + "\",\"clipKey\":\"tease\",\"stage\":\"ready\"}");
  const auto log = t.log_text();
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so the search ends when find reports no further
    // position.
    for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  };
  // Framing was emitted twice but is not in the log: neither a clip's first report nor one let
  // through by elapsed time is logged.
  EXPECT_EQ(count("key=tease stage=framing"), 0u);
  // The two lines are the change of stage at 210 and the forced report at 220.
  EXPECT_EQ(count("[native] clip-progress pet=" + pet + " key=tease stage=verifying completed=Some(3) total=Some(9)"),
            2u);
  // The one emitted report for wave was its first, so it left no line.
  EXPECT_EQ(count("key=wave"), 0u);
  EXPECT_EQ(count("key=tease stage=ready completed=None total=None"), 1u);
}

TEST(ClipProgress, stage_seconds_and_attempt_match) {
  const auto t0 = std::chrono::steady_clock::now();
  StageTiming timing{.stage = "framing", .started = t0};
  // Times for the same stage add up in one entry: 1.5 and 2.0 seconds make 3.5. The third call
  // ends one second before the start and adds nothing, rather than taking a second off.
  add_stage_seconds(timing, t0 + std::chrono::milliseconds(1500));
  add_stage_seconds(timing, t0 + std::chrono::milliseconds(2000));
  add_stage_seconds(timing, t0 - std::chrono::seconds(1));
  ASSERT_EQ(timing.seconds.size(), 1u);
  EXPECT_DOUBLE_EQ(timing.seconds[0].second, 3.5);
  // A different stage name opens a second entry; the start time stays as it was, so the caller has
  // to move it when a stage really begins.
  timing.stage = "verifying";
  add_stage_seconds(timing, t0 + std::chrono::milliseconds(250));
  EXPECT_EQ(timing.seconds.size(), 2u);

  // A match needs the flag set and equal ids. Two absent ids count as equal, one absent id matches
  // no given one, and an absent entry does not match here.
  EXPECT_TRUE(entry_matches_attempt(AttemptView{true, "a"}, "a"));
  EXPECT_FALSE(entry_matches_attempt(AttemptView{false, "a"}, "a"));
  EXPECT_FALSE(entry_matches_attempt(AttemptView{true, std::nullopt}, "a"));
  EXPECT_FALSE(entry_matches_attempt(AttemptView{true, "a"}, std::nullopt));
  EXPECT_TRUE(entry_matches_attempt(AttemptView{true, std::nullopt}, std::nullopt));
  EXPECT_FALSE(entry_matches_attempt(AttemptView{true, "a"}, "b"));
  EXPECT_FALSE(entry_matches_attempt(std::nullopt, "a"));
}

}  // namespace
}  // namespace quillow::local_clips::testing
