/*
 * Starts a separate process that installs clips without pause, kills it after a random delay and
 * checks that recovery leaves one whole clip and an intact database. The trials share their data
 * folders, so each child begins with what the last kill and recovery left. Comparing the
 * generation in the manifest with the one in the frames reveals a mix of two installs.
 */
#include "clip_fixtures.h"

#include <local_clips/install.h>

#include <store/database.h>
#include <store/sqlite.h>
#include <store/startup_cleanup.h>
#include <support/ready_child.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

#ifndef QUILLOW_INSTALL_CRASH_CHILD
#error "the child's path is set by the build"
#endif

namespace quillow::local_clips::testing {
namespace {

constexpr const char* kPet = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Starts the child with the test's data folders and waits for its "ready".
pid_t start_child() { return quillow::testing::start_ready_child(QUILLOW_INSTALL_CRASH_CHILD, {kPet}); }

TEST(InstallCrash, kill_at_any_moment_leaves_a_whole_clip) {
  quillow::testing::TestApp t;
  const auto pet = t.roaming() / "pets" / kPet;
  std::mt19937 random(12345);
  int installs_seen = 0;
  for (int trial = 0; trial < 60; ++trial) {
    pid_t child = start_child();
    ASSERT_GT(child, 0);
    // The first trial runs long enough for a clip to exist at all.
    const auto delay = trial == 0 ? 300000u : std::uniform_int_distribution<unsigned>(0, 40000)(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    // Recovery must not start while the child could still be writing.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself, say with 4 after a failed install, was not interrupted and
    // proves nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    // What the next start of the program does first.
    recover_pet_folder(pet);
    auto clip = clip_files::read_clip_manifest_in(pet, "tease");
    ASSERT_TRUE(clip) << "trial " << trial << ": " << clip.error();
    const auto tag = clip->task_id.value();
    // The tag follows the first 16 bytes of a frame file.
    for (const auto& frame : clip->frames)
      ASSERT_EQ(slurp(frame).substr(16), tag) << "trial " << trial << " mixed clip";
    for (const auto& e : std::filesystem::directory_iterator(pet)) {
      ASSERT_FALSE(e.path().filename().string().starts_with(".previous-")) << e.path();
    }
    installs_seen = std::max(installs_seen, std::stoi(tag));

    auto db = store::open_database(t.roaming() / store::kDatabaseFileName);
    ASSERT_TRUE(db) << db.error();
    SQLite::Statement check(**db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.executeStep());
    EXPECT_EQ(check.getColumn(0).getString(), "ok");
  }
  // Each child counts from 0, so a higher number shows that an install over an existing clip was
  // reached.
  EXPECT_GT(installs_seen, 0);
}

}  // namespace
}  // namespace quillow::local_clips::testing
