/*
 * Exercises the save dialog's naming rules, the raw and ZIP exports of a clip and the download of
 * a video, checking the returned value, the dialog's request and the bytes on disk. The Export
 * fixture puts scripted dialogs, the staging record and the commands into one test app. A test
 * queues a dialog answer before the call that uses it, and a call with no queued answer comes back
 * as cancelled. The kill test leaves out the router: a forked child exports in a loop until it is
 * killed, then a second App over the same folders does the clean-up. Folder listings after the
 * calls show whether a staging file was left behind.
 */
#include "clip_fixtures.h"

#include "account_harness.h"

#include <clip_files/playable_zip.h>
#include <clip_files/source_cache.h>
#include <clip_files/staging_record.h>
#include <local_clips/commands.h>
#include <local_clips/export.h>
#include <support/scripted_dialogs.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <map>
#include <csignal>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace quillow::local_clips::testing {
namespace {

using quillow::testing::AccountHarness;

constexpr const char* kPet = "0f8fad5b-d9cb-469f-a165-70867728950e";

using quillow::testing::ScriptedDialogs;

TEST(SaveDialog, file_names_and_filters) {
  // An empty out means that the name is refused.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Outer blanks and leading dots go first, then each character outside the accepted set becomes
  // one underscore. In the first case the space and the bracket before the 1 give two underscores
  // and the closing bracket one. The count is by character, not byte: the ten bytes of the five
  // Cyrillic letters give five underscores. A name with nothing left is refused, while a trailing
  // dot stays.
  const std::vector<Case> cases = {
      {" my clip (1).mp4 ", "my_clip__1_.mp4"},
      {"..\\x.mp4", "_x.mp4"},
      {"...", std::nullopt},
      {" \t ", std::nullopt},
      {"Clip.WEBM", "Clip.WEBM"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5.mp4", "_____.mp4"},
      {"a/b:c.mp4.", "a_b_c.mp4."},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
  // The last extension decides, whatever its case, and the filter holds it in lower case. A name
  // with no extension, or with nothing after its dot, falls back to MP4.
  EXPECT_EQ(file_filter_for_name("Clip.WEBM"), (FileFilter{"WebM", "webm"}));
  EXPECT_EQ(file_filter_for_name("archive.tar.png"), (FileFilter{"PNG", "png"}));
  EXPECT_EQ(file_filter_for_name("name."), (FileFilter{"MP4", "mp4"}));
  EXPECT_EQ(file_filter_for_name("name"), (FileFilter{"MP4", "mp4"}));
}

class Export : public ::testing::Test {
 protected:
  Export() {
    // The app and the fixture share this object, so answers queued by a test reach the command and
    // its requests can be read back from asked.
    h.t.app->state().manage<FileDialogs>(dialogs);
    // ASSERT_TRUE can't be used in a constructor, so a failure here is recorded and the test still
    // runs.
    EXPECT_TRUE(set_up_staging_record(*h.t.app));
    register_commands(h.router);
    // The folder has to exist, because a missing downloads folder is not offered to the dialog as
    // its start.
    std::filesystem::create_directories(downloads);
    h.t.env.set("XDG_DOWNLOAD_DIR", downloads.string());
  }
  // Builds the path without creating anything; each test puts there what it needs.
  std::filesystem::path pet() { return h.t.roaming() / "pets" / kPet; }
  CommandResult call(const std::string& name, Json args) { return h.call(name, std::move(args)); }

  // Has to stay the first member: downloads is built from its temporary folder, and members are
  // initialised in the order of declaration.
  AccountHarness h;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::filesystem::path downloads = h.t.dir.path() / "Downloads";
};

TEST_F(Export, raw_video_export) {
  EXPECT_EQ(call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "tease"}}).error(),
            "No local raw MP4 for this action.");
  // A folder under the raw video's name does not count as a video.
  std::filesystem::create_directories(pet() / "tease.mp4");
  EXPECT_EQ(call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "tease"}}).error(),
            "No local raw MP4 for this action.");
  // Keys are matched by case, so this one is refused as invalid before any file is looked for.
  // Blanks around a key are accepted, as the cancelled call below shows.
  EXPECT_EQ(call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "Tease"}}).error(), "Invalid action clip.");
  // None of the three refusals may bother the person with a dialog.
  EXPECT_TRUE(dialogs->asked.empty());
  std::filesystem::remove(pet() / "tease.mp4");
  put_file(pet() / "tease.mp4", "raw video");

  // Cancelled: nothing written.
  EXPECT_EQ(call("export_local_action_raw", {{"petId", kPet}, {"clipKey", " tease "}}).value(), nullptr);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  // The default name comes from the trimmed key: " tease " gives tease.mp4.
  EXPECT_EQ(dialogs->asked[0].default_name, "tease.mp4");
  EXPECT_EQ(dialogs->asked[0].filter_name, "MP4");
  EXPECT_EQ(dialogs->asked[0].start_folder, downloads);

  // The file already exists, so this also covers replacing its content.
  const auto chosen = downloads / "mine.mp4";
  put_file(chosen, "old content");
  dialogs->answers.push_back(std::optional(chosen));
  EXPECT_EQ(call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "tease"}}).value(), chosen.string());
  EXPECT_EQ(slurp(chosen), "raw video");

  // An error from the dialog itself becomes the command's error, word for word, and differs from a
  // cancelled dialog, which gives null.
  dialogs->answers.push_back(std::unexpected(std::string("dialog broke")));
  EXPECT_EQ(call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "tease"}}).error(), "dialog broke");
}

TEST_F(Export, zip_export) {
  const auto chosen = downloads / "tease-webp.zip";
  dialogs->answers.push_back(std::optional(chosen));
  // Not installed: the dialog comes first, then the writer's text.
  EXPECT_EQ(call("export_local_action_zip", {{"petId", kPet}, {"clipKey", "tease"}}).error(),
            "This action is not installed locally.");
  EXPECT_EQ(dialogs->asked.back().default_name, "tease-webp.zip");
  EXPECT_EQ(dialogs->asked.back().filter_extension, "zip");

  write_clip(pet() / "tease", "tease", 2);
  dialogs->answers.push_back(std::optional(chosen));
  EXPECT_EQ(call("export_local_action_zip", {{"petId", kPet}, {"clipKey", "tease"}}).value(), chosen.string());
  // Reading the archive back proves that the program can use what it wrote. The extraction folder
  // lies outside downloads, so that the listing at the end finds only the archive.
  EXPECT_TRUE(clip_files::read_playable_zip_file(chosen, h.t.dir.path() / ".extract-e", "tease"));

  // A failed export over an existing file, chosen and confirmed in the
  // dialog, leaves that file whole and nothing beside it.
  dialogs->answers.push_back(std::optional(chosen));
  const auto before = slurp(chosen);
  EXPECT_EQ(call("export_local_action_zip", {{"petId", kPet}, {"clipKey", "typing"}}).error(),
            "This action is not installed locally.");
  EXPECT_EQ(slurp(chosen), before);
  for (const auto& e : std::filesystem::directory_iterator(downloads)) EXPECT_EQ(e.path(), chosen);
}

// A disk that fills up while the archive is written: the text names the
// file the person chose and why it could not be written.
TEST_F(Export, a_zip_export_onto_a_full_disk_names_the_chosen_file_and_the_cause) {
  quillow::testing::FullDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  // The clip is written before the disk fills up, and outside it, so that the archive is what runs
  // out of space.
  write_clip(pet() / "tease", "tease", 6);
  const auto chosen = disk.path() / "tease-webp.zip";
  disk.fill();
  dialogs->answers.push_back(std::optional(chosen));
  const std::string error =
      call("export_local_action_zip", {{"petId", kPet}, {"clipKey", "tease"}}).error().get<std::string>();
  EXPECT_TRUE(error.starts_with(chosen.string() + ": ")) << error;
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(chosen));
}

// Any name the folder takes can be exported to, raw or as a ZIP, with
// nothing left beside it; a failure names the chosen file, never a staging one.
TEST_F(Export, every_name_the_folder_takes_is_exported_to_and_errors_name_the_chosen_file) {
  write_clip(pet() / "tease", "tease", 2);
  put_file(pet() / "tease.mp4", "raw video");
  struct Case {
    const char* command;
    std::size_t name_bytes;
  };
  // At 255 bytes, the usual Linux limit for one file name, a staging name made by adding a suffix
  // to the chosen name could not be created.
  const Case cases[] = {{"export_local_action_raw", 210},
                        {"export_local_action_raw", 255},
                        {"export_local_action_zip", 227},
                        {"export_local_action_zip", 234},
                        {"export_local_action_zip", 255}};
  const auto names_in_downloads = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(downloads)) found.push_back(e.path().filename());
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.name_bytes));
    // The four bytes of the extension count towards the length: 210 gives 206 letters and ".zip".
    const std::string name = std::string(c.name_bytes - 4, 'n') + ".zip";
    const auto chosen = downloads / name;
    dialogs->answers.push_back(std::optional(chosen));
    auto exported = call(c.command, {{"petId", kPet}, {"clipKey", "tease"}});
    ASSERT_TRUE(exported) << exported.error().dump();
    EXPECT_EQ(exported.value(), chosen.string());
    EXPECT_EQ(names_in_downloads(), std::vector<std::string>{name});
    // The next case expects to find its own file alone in the folder.
    std::filesystem::remove(chosen);
  }
  // A chosen name that is taken by a folder: the rename fails.
  const auto taken = downloads / "taken.zip";
  // The file inside shows afterwards that the failed export left the folder's content alone.
  put_file(taken / "inside.txt", "mine");
  for (const char* command : {"export_local_action_raw", "export_local_action_zip"}) {
    SCOPED_TRACE(command);
    dialogs->answers.push_back(std::optional(taken));
    auto failed = call(command, {{"petId", kPet}, {"clipKey", "tease"}});
    ASSERT_FALSE(failed);
    const std::string text = failed.error().is_string() ? failed.error().get<std::string>() : failed.error().dump();
    EXPECT_TRUE(text.starts_with(taken.string() + ": ")) << text;
    EXPECT_EQ(text.find(".part-"), std::string::npos) << text;
    EXPECT_EQ(names_in_downloads(), std::vector<std::string>{"taken.zip"});
    EXPECT_EQ(slurp(taken / "inside.txt"), "mine");
  }
}

// Always answers with the same file.
struct FixedDialog final : FileDialogs {
  // Changed between runs by the test; a forked child keeps the value it had at the fork.
  std::filesystem::path path;
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest&) override { return path; }
};

// An export killed at any moment leaves the file it replaces as it was, or
// the whole new file: never an empty or a cut one. The next start removes
// the staging file the kill left beside it.
TEST(ExportCrash, a_killed_export_leaves_the_old_file_or_the_whole_new_one) {
  quillow::testing::TestApp t;
  // The child exports without end, so a queue of scripted answers would run out.
  auto dialog = std::make_shared<FixedDialog>();
  t.app->state().manage<FileDialogs>(dialog);
  ASSERT_TRUE(set_up_staging_record(*t.app));
  // Looks only at the top of the test's folder, which is where this test's exports are written.
  const auto staging_files = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(t.dir.path())) {
      if (e.path().filename().string().find(".part-") != std::string::npos) found.push_back(e.path().filename());
    }
    return found;
  };
  const auto pet = t.roaming() / "pets" / kPet;
  // The two clips differ greatly in size, so a cut or mixed file matches neither, and the large
  // one gives the kill more time to land in the middle of a write.
  write_clip(pet / "tease", "tease", 300, std::string(8000, 'a'));
  write_clip(pet / "typing", "typing", 2, "b");
  put_file(pet / "tease.mp4", std::string(4'000'000, 'v'));
  put_file(pet / "typing.mp4", "small video");
  using ExportFn = Result<Json> (*)(App&, std::string_view, std::string_view, std::string_view);
  struct Kind {
    const char* name;
    ExportFn run;
  };
  // The fixed seed repeats the same delays in each run, though not the exact point that a kill
  // hits.
  std::mt19937 random(2468);
  for (const Kind kind : {Kind{"zip", &export_local_action_zip}, Kind{"raw", &export_local_action_raw}}) {
    // What each export writes when left alone.
    std::map<std::string, std::string> whole;
    // The later comparison is by bytes, so it relies on two exports of an unchanged clip being
    // identical.
    for (const char* key : {"tease", "typing"}) {
      dialog->path = t.dir.path() / (std::string(kind.name) + "-" + key);
      ASSERT_TRUE(kind.run(*t.app, kPet, key, {})) << kind.name << " " << key;
      whole[key] = slurp(dialog->path);
    }
    // An export finished before the first trial makes sure that even the earliest kill has an old
    // file to preserve.
    dialog->path = t.dir.path() / (std::string("chosen-") + kind.name);
    ASSERT_TRUE(kind.run(*t.app, kPet, "typing", {}));
    for (int trial = 0; trial < 25; ++trial) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child must never leave this loop, or it would go on with the parent's test. It
        // alternates the clips, tease on even rounds and typing on odd ones, so that each export
        // replaces different content.
        for (int i = 0;; ++i) (void)kind.run(*t.app, kPet, i % 2 ? "typing" : "tease", {});
      }
      // Waits from 0 to 39,999 microseconds, so kills fall before, during and between exports.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      ::kill(child, SIGKILL);
      // Once the child has been waited for, it can't write any more and the folder is stable to
      // inspect.
      int status = 0;
      ::waitpid(child, &status, 0);
      {
        // The start after the kill, with the same folders.
        auto restarted = std::make_shared<App>(t.shell, t.app->paths());
        ASSERT_TRUE(set_up_staging_record(*restarted));
        // Lets work started by the set-up finish before the record and the folder are looked at.
        restarted->runtime().join();
        // The record must be empty too, or a later start would still have entries to deal with.
        EXPECT_TRUE(restarted->state().get<clip_files::StagingRecord>().left_over().empty());
      }
      EXPECT_EQ(staging_files(), std::vector<std::string>{}) << kind.name << " trial " << trial;
      const auto bytes = slurp(dialog->path);
      // Compared as a bool, so that a failure prints the size and not megabytes of content.
      EXPECT_TRUE(bytes == whole["tease"] || bytes == whole["typing"])
          << kind.name << " trial " << trial << ": " << bytes.size() << " bytes";
    }
  }
}

TEST_F(Export, video_download) {
  const std::string video = h.standin.https_base() + "/media/pet-actions/" + kPet + "/tease.mp4";
  for (const std::string& bad :
       {std::string("HTTPS://x/v.mp4"), std::string(" https://x/v.mp4"), h.standin.http_base() + "/v.mp4"}) {
    EXPECT_EQ(call("download_pet_action_video", {{"url", bad}, {"fileName", "v.mp4"}}).error(),
              "Only https downloads are allowed.");
  }
  // Trimming the blanks and dots leaves nothing of this name. Like a bad address, it is refused
  // before the dialog.
  EXPECT_EQ(call("download_pet_action_video", {{"url", video}, {"fileName", " .. "}}).error(), "Invalid file name.");
  EXPECT_TRUE(dialogs->asked.empty());

  // Cancelled: no request at all.
  EXPECT_EQ(call("download_pet_action_video", {{"url", video}, {"fileName", "clip.webm"}}).value(), nullptr);
  EXPECT_EQ(dialogs->asked.back().filter_name, "WebM");
  EXPECT_TRUE(h.standin.requests_to("/media/pet-actions/" + std::string(kPet) + "/tease.mp4").empty());

  const auto chosen = downloads / "clip.mp4";
  dialogs->answers.push_back(std::optional(chosen));
  auto saved = call("download_pet_action_video", {{"url", video}, {"fileName", "clip.mp4"}});
  ASSERT_TRUE(saved) << saved.error().dump();
  EXPECT_EQ(*saved, chosen.string());
  EXPECT_TRUE(clip_files::is_readable_video_file(chosen));
  const auto size = std::filesystem::file_size(chosen);

  // Refusals leave the earlier file as it was and no staging file beside it.
  const std::string path = "/media/pet-actions/" + std::string(kPet) + "/tease.mp4";
  // The redirect is reported as a failure and not followed. Each rule serves one request, so the
  // 404 below is not hidden by this one.
  h.standin.add_rule(
      {{"path", path}, {"times", 1}, {"status", 302}, {"headers", {{"Location", "https://127.0.0.1:1/"}}}});
  dialogs->answers.push_back(std::optional(chosen));
  EXPECT_EQ(call("download_pet_action_video", {{"url", video}, {"fileName", "clip.mp4"}}).error(),
            "Download failed (HTTP 302).");
  h.standin.add_rule({{"path", path}, {"times", 1}, {"status", 404}});
  dialogs->answers.push_back(std::optional(chosen));
  EXPECT_EQ(call("download_pet_action_video", {{"url", video}, {"fileName", "clip.mp4"}}).error(),
            "Download failed (HTTP 404).");
  // No answer: one line for the person; the transport's words go to the log.
  const std::string dead = "https://127.0.0.1:" + std::to_string(quillow::testing::unused_port()) + "/clip.mp4";
  dialogs->answers.push_back(std::optional(chosen));
  EXPECT_EQ(call("download_pet_action_video", {{"url", dead}, {"fileName", "clip.mp4"}}).error(),
            "Download failed: network error");
  dialogs->answers.push_back(std::optional(chosen));
  // Called directly to pass a limit of 100 bytes, which the command's arguments here do not
  // include.
  auto capped = download_pet_action_video(*h.t.app, video, "clip.mp4", {}, 100);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "Download is larger than 100 bytes.");
  // The size taken after the good download shows that none of the four failures replaced the file.
  EXPECT_EQ(std::filesystem::file_size(chosen), size);
  for (const auto& e : std::filesystem::directory_iterator(downloads)) EXPECT_EQ(e.path(), chosen);
}

TEST_F(Export, dialog_starts_in_the_users_downloads_folder) {
  // With the variable unset, the folder has to come from user-dirs.dirs in the configuration
  // folder.
  h.t.env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  h.t.env.set("XDG_CONFIG_HOME", (h.t.dir.path() / "config").string());
  std::filesystem::create_directories(h.t.dir.path() / "Téléchargements");
  put_file(
      h.t.dir.path() / "config" / "user-dirs.dirs",
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  // Without a raw video the command would fail before it asked the dialog, and there would be no
  // request to inspect.
  put_file(pet() / "tease.mp4", "raw");
  (void)call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "tease"}});
  EXPECT_EQ(dialogs->asked.back().start_folder, h.t.dir.path() / "Téléchargements");
  // A folder that does not exist is not offered.
  std::filesystem::remove(h.t.dir.path() / "Téléchargements");
  (void)call("export_local_action_raw", {{"petId", kPet}, {"clipKey", "tease"}});
  EXPECT_EQ(dialogs->asked.back().start_folder, std::nullopt);
}

}  // namespace
}  // namespace quillow::local_clips::testing
