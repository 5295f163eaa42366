/*
 * Checks how helper programs are found, run and stopped. Small shell scripts in a temporary folder
 * stand in for the real tools, and QUILLOW_HELPER_DIR points the lookup at that folder, so it must
 * be set before a script is run by name. Each script provokes one outcome, such as a failure, a
 * hang or too much output, and the test compares the captured output or the exact error text.
 */
#include <green_screen/sidecar.h>
#include <platform/child_process.h>

#include "helper_scripts.h"

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>

namespace quillow::green_screen {
namespace {

using media_processing::testing::write_helper_script;
using quillow::testing::ScopedEnv;
using quillow::testing::TempDir;
using namespace std::chrono_literals;

TEST(HelperLookup, never_falls_back_to_the_search_path) {
  const auto candidates = resolve_sidecar_path("ffmpeg");
  ASSERT_FALSE(candidates.empty());
  for (const auto& c : candidates) EXPECT_TRUE(c.is_absolute()) << c;
  EXPECT_EQ(candidates.back(), "/usr/bin/ffmpeg");
  // The last candidate is returned even when no such file exists, so a missing helper surfaces as
  // a start error when it is run.
  EXPECT_EQ(resolve_sidecar("quillow-no-such-helper"), "/usr/bin/quillow-no-such-helper");
}

TEST(HelperLookup, takes_the_first_file_and_skips_folders) {
  TempDir dir;
  ScopedEnv env;
  env.set("QUILLOW_HELPER_DIR", dir.path().string());
  std::filesystem::create_directory(dir.path() / "ffprobe");  // a folder of that name is skipped
  EXPECT_EQ(resolve_sidecar("ffprobe"), "/usr/bin/ffprobe");
  write_helper_script(dir.path() / "ffmpeg", "exit 0");
  EXPECT_EQ(resolve_sidecar("ffmpeg"), dir.path() / "ffmpeg");
}

TEST(HelperRun, reports_start_failures_error_output_and_time_outs) {
  TempDir dir;
  ScopedEnv env;
  env.set("QUILLOW_HELPER_DIR", dir.path().string());
  // Writes 10000 letters to standard error, of which the error below keeps 2400; being all alike,
  // they do not show which part is kept.
  write_helper_script(dir.path() / "long-error", "head -c 10000 /dev/zero | tr '\\0' e >&2; exit 1");
  write_helper_script(dir.path() / "quiet-error", "exit 1");
  // exec replaces the shell, so killing the child ends the sleep itself and leaves no grandchild
  // holding the pipes open.
  write_helper_script(dir.path() / "hung", "exec sleep 60");
  // Ends each argument with a bar, which makes an empty argument visible: the last one below
  // appears as the second bar of "||".
  write_helper_script(dir.path() / "argv", "printf '%s|' \"$@\"");
  write_helper_script(dir.path() / "reads-stdin", "cat; echo done");

  auto missing = run_sidecar_capture("quillow-no-such-helper", {}, 5s, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot run quillow-no-such-helper: No such file or directory");

  auto long_error = run_sidecar_capture("long-error", {}, 5s, {});
  ASSERT_FALSE(long_error);
  EXPECT_EQ(long_error.error(), std::string(2400, 'e'));

  auto quiet = run_sidecar_capture("quiet-error", {}, 5s, {});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), "");

  auto hung = run_sidecar_capture("hung", {}, 300ms, {});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "Cannot run hung: no answer within 0.3 seconds");

  // Spaces, a variable and a semicolon must arrive unchanged, which proves that no shell reads the
  // arguments.
  auto argv = run_sidecar_capture("argv", {"a b", "$HOME", "; rm -rf x", ""}, 5s, {});
  ASSERT_TRUE(argv) << argv.error();
  EXPECT_EQ(*argv, "a b|$HOME|; rm -rf x||");

  // cat sees the end of input at once; with an inherited terminal it would wait until the time
  // limit.
  auto stdin_run = run_sidecar_capture("reads-stdin", {}, 5s, {});
  ASSERT_TRUE(stdin_run);
  EXPECT_EQ(*stdin_run, "done\n");  // standard input is the null device
}

TEST(HelperRun, drains_both_pipes_at_once) {
  TempDir dir;
  ScopedEnv env;
  env.set("QUILLOW_HELPER_DIR", dir.path().string());
  // Four megabytes on each stream, interleaved: a reader of one pipe only
  // would leave the child blocked on the other.
  write_helper_script(dir.path() / "chatty",
                      "for i in 1 2 3 4; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; done");
  auto out = run_sidecar_capture("chatty", {}, 60s, {});
  ASSERT_TRUE(out) << out.error();
  // Only standard output is returned, though as many bytes went to standard error.
  EXPECT_EQ(out->size(), 4u * 1048576);
}

TEST(HelperRun, cancellation_and_output_limit_kill_the_child) {
  TempDir dir;
  ScopedEnv env;
  env.set("QUILLOW_HELPER_DIR", dir.path().string());
  write_helper_script(dir.path() / "hung", "exec sleep 60");
  write_helper_script(dir.path() / "flood", "exec cat /dev/zero");
  std::stop_source stop;
  // Stopping before the start makes the outcome independent of timing.
  stop.request_stop();
  auto cancelled = run_sidecar_capture("hung", {}, 60s, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Action processing was cancelled.");
  // The script never ends by itself, so the limit of 1048576 bytes has to stop it, well before the
  // 60 seconds.
  auto flood = run_sidecar_capture("flood", {}, 60s, {}, 1 << 20);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error(), "Cannot run flood: more output than expected");
}

TEST(ChildProcess, dropping_a_running_child_kills_and_reaps_it) {
  auto child = platform::ChildProcess::start({"/bin/sleep", {"60"}, std::nullopt});
  ASSERT_TRUE(child) << child.error();
  // Saved first, because the child is moved into the inner scope and destroyed there.
  const int pid = child->pid();
  { platform::ChildProcess owned = std::move(*child); }
  EXPECT_EQ(::kill(pid, 0), -1);
  // A killed child that was not waited for would remain as a zombie and kill(pid, 0) would
  // succeed; ESRCH shows it was reaped too.
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace quillow::green_screen
