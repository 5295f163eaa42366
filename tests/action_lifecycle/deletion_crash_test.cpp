// A deletion killed at any moment, then what the next start does first: the
// action is learned as before or wholly forgotten (clip folder, raw video,
// cached source and row alike), never half of each.
#include <clip_files/manifest.h>
#include <local_clips/deletion.h>
#include <local_clips/install.h>
#include <store/migrations.h>
#include <store/pet_actions.h>
#include <store/sqlite.h>
#include <store/startup_cleanup.h>
#include <support/ready_child.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUILLOW_DELETION_CRASH_CHILD
#error "the child's path is set by the build"
#endif

namespace quillow::action_lifecycle::testing {
namespace {

namespace fs = std::filesystem;

// Starts the child again and again on one fixed pet folder, lets it die during a deletion, then
// runs the recovery steps in this process and judges what is left. The judgement compares the
// files on disk with the columns of the row and gives one word when they agree, or a text listing
// the flags when they do not. Recovery opens the database only after waitpid has reported the
// child's death, so the two processes do not work on it at the same time.
constexpr const char* kPet = "0f8fad5b-d9cb-469f-a165-70867728950e";

pid_t start_child(const char* mode) {
  return quillow::testing::start_ready_child(QUILLOW_DELETION_CRASH_CHILD, {kPet, mode});
}

// Looks only at direct entries of the folder. The error_code overloads keep a missing or
// unreadable folder from throwing; it then counts as holding no staged deletion.
bool staged_deletion_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(".delete-")) return true;
  }
  return false;
}

// "learned", "deleted", or what is mixed.
std::string outcome(const fs::path& folder, store::Database& database) {
  // All false to begin with, so a missing row counts the same as a row whose three columns are
  // null.
  struct Row {
    bool clip = false, raw = false, task = false;
  } row;
  auto read = database.with_connection([&](store::Connection& c) -> Result<> {
    SQLite::Statement q(c,
                        "SELECT playable_path IS NOT NULL, raw_url IS NOT NULL, task_id IS NOT NULL FROM pet_action "
                        "WHERE pet_id = ?1 AND action_key = 'tease'");
    q.bind(1, kPet);
    if (q.executeStep())
      row = {q.getColumn(0).getInt() != 0, q.getColumn(1).getInt() != 0, q.getColumn(2).getInt() != 0};
    return {};
  });
  if (!read) return "row unreadable: " + read.error();
  const bool clip = clip_files::read_clip_manifest_in(folder, "tease").has_value();
  // symlink_status also sees a folder without a readable manifest or a dangling link. A clip
  // removed by half gives clip=0 entry=1, which fits neither verdict and is reported as mixed.
  const bool clip_entry = fs::exists(fs::symlink_status(folder / "tease"));
  const bool raw = fs::exists(folder / "tease.mp4");
  const bool sources = fs::exists(folder / ".sources" / "tease");
  const bool staged = staged_deletion_in(folder);
  if (clip && raw && sources && row.clip && row.raw && row.task && !staged) return "learned";
  if (!clip_entry && !raw && !sources && !row.clip && !row.raw && !row.task && !staged) return "deleted";
  return "mixed: clip=" + std::to_string(clip) + " entry=" + std::to_string(clip_entry) +
         " raw=" + std::to_string(raw) + " sources=" + std::to_string(sources) + " staged=" + std::to_string(staged) +
         " row clip/raw/task=" + std::to_string(row.clip) + std::to_string(row.raw) + std::to_string(row.task);
}

TEST(DeletionCrash, a_kill_at_any_moment_leaves_the_action_learned_or_wholly_deleted) {
  quillow::testing::TestApp t;
  const auto pets = t.roaming() / "pets";
  const auto folder = pets / kPet;
  // The fixed seed repeats the same delays on each run, though where the child is at that moment
  // still depends on scheduling.
  std::mt19937 random(4242);
  struct Mode {
    const char* name;
    int trials;
  };
  std::map<std::string, int> seen;
  int interrupted = 0;
  for (const auto& mode : {Mode{"aside", 4}, Mode{"written", 4}, Mode{"random", 60}}) {
    for (int trial = 0; trial < mode.trials; ++trial) {
      SCOPED_TRACE(std::string(mode.name) + " trial " + std::to_string(trial));
      std::error_code ec;
      // Clears staged folders of the previous trial too, which would otherwise be counted as
      // interruptions of this one.
      fs::remove_all(folder, ec);
      pid_t child = start_child(mode.name);
      ASSERT_GT(child, 0);
      if (std::string_view(mode.name) == "random") {
        // Waits 0 to 6 ms after "ready", so the kill can land before, during or after the
        // deletion. The named modes need no signal from here.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<unsigned>(0, 6000)(random)));
        ::kill(child, SIGKILL);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      // Catches a child that gave up early: exit code 3, for example, is no signal death and would
      // make the trial meaningless.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;
      // Counted before recovery, which is meant to clear the staged folders away. The 4 "aside"
      // and 4 "written" trials alone can supply the 8 demanded at the end.
      if (staged_deletion_in(folder)) ++interrupted;

      // What setup does before anything reads a clip.
      auto database = store::init_database(*t.app);
      ASSERT_TRUE(database) << database.error();
      local_clips::recover_interrupted_installs(pets);
      local_clips::finish_interrupted_deletions(pets, **database);
      ASSERT_TRUE(store::reconcile_playable_paths(*t.app, **database));

      const auto result = outcome(folder, **database);
      ASSERT_FALSE(result.starts_with("mixed")) << result;
      // In the named modes the files were already set aside at death, so recovery has to finish
      // the deletion. A random kill may come before that, and then "learned" is right as well.
      if (std::string_view(mode.name) != "random") {
        EXPECT_EQ(result, "deleted");
      }
      ++seen[result];
    }
  }
  // The loop did reach deletions under way.
  EXPECT_GE(interrupted, 8);
  EXPECT_GT(seen["deleted"], 0);
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
