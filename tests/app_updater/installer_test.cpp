#include "minisign_tool.h"

#include <platform/update_installer.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillow::platform {
namespace {

using namespace std::chrono_literals;

void write_program(const std::filesystem::path& path, const std::string& body) {
  testing::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// The launcher waits for the installing process to end, so the install runs
// in a child that exits right after, as the program does.
TEST(UpdateInstaller, the_new_program_replaces_the_old_once_the_process_has_ended_and_starts) {
  testing::TempDir dir;
  const auto target = dir.path() / "quillow";
  const auto marker = dir.path() / "started";
  write_program(target, "echo old > '" + marker.string() + "'\n");
  const auto package = dir.path() / "quillow-2.5.0.bin";
  write_program(package, "echo new > '" + marker.string() + "'\nsleep 6\n");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto installed = make_update_installer_for(target)->install(package);
    ::_exit(installed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (testing::read_file(marker) != "new\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(testing::read_file(marker), "new\n");
  EXPECT_EQ(testing::read_file(target), testing::read_file(package));
  // The old program is kept until the new one has stayed up.
  deadline = std::chrono::steady_clock::now() + 20s;
  auto old = target;
  old += ".old";
  while (std::filesystem::exists(old) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(old));
  auto fresh = target;
  fresh += ".new";
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
}  // namespace quillow::platform
