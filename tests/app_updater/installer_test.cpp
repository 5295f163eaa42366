#include "minisign_tool.h"

#include <platform/paths.h>
#include <platform/update_installer.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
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

TEST(InstalledProgram, an_appimage_counts_only_when_the_program_runs_from_its_mount) {
  testing::TempDir dir;
  const auto exe = executable_path().value();
  const auto image = dir.path() / "Quillow.AppImage";
  testing::write_file(image, "image");
  const auto elsewhere = dir.path() / "other-mount";
  std::filesystem::create_directories(elsewhere);
  struct Case {
    std::optional<std::string> appimage, appdir;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, exe},
      {image.string(), exe.parent_path().parent_path().string(), image},
      {image.string(), std::nullopt, exe},
      {image.string(), elsewhere.string(), exe},  // inherited from another image
      {"Quillow.AppImage", exe.parent_path().string(), exe},
      {(dir.path() / "missing.AppImage").string(), exe.parent_path().string(), exe},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("APPIMAGE", c.appimage);
    env.set("APPDIR", c.appdir);
    EXPECT_EQ(installed_program_path().value(), c.expected) << c.appimage.value_or("-") << " " << c.appdir.value_or("-");
  }
}

// The installing process holds a pipe's write end without close-on-exec,
// as a listening socket of the engine would be: once it has exited, only
// the new program (and the launcher) could still hold it.
TEST(UpdateInstaller, an_appimage_is_replaced_and_its_successor_keeps_only_the_output_of_the_old_program) {
  testing::TempDir dir;
  const auto image = dir.path() / "Quillow.AppImage";
  const auto marker = dir.path() / "started";
  const auto output = dir.path() / "old-output.log";
  write_program(image, "echo old > '" + marker.string() + "'\n");
  const auto package = dir.path() / "quillow-2.5.0.bin";
  write_program(package, "echo \"new $$\" > '" + marker.string() + "'\necho new-program-speaking\n"
                         "echo new-program-complaining >&2\nexec sleep 60\n");
  int held[2];
  ASSERT_EQ(::pipe(held), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(held[0]);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::close(out);
    ::setenv("APPIMAGE", image.c_str(), 1);
    ::setenv("APPDIR", executable_path()->parent_path().c_str(), 1);
    auto installed = make_system_update_installer()->install(package);
    ::_exit(installed ? 0 : 1);
  }
  ::close(held[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  pid_t successor = 0;
  ASSERT_TRUE([&] {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto text = testing::read_file(marker);
      if (text.starts_with("new ")) {
        successor = std::stoi(text.substr(4));
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }()) << testing::read_file(marker);
  EXPECT_EQ(testing::read_file(image), testing::read_file(package));

  // While the successor runs, nobody holds the write end any more.
  pollfd p{held[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  char c = 0;
  EXPECT_EQ(::read(held[0], &c, 1), 0) << "the write end lives on in the launcher or the new program";
  EXPECT_EQ(::kill(successor, 0), 0) << "the new program is still running";
  ::close(held[0]);

  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testing::read_file(output).find("new-program-complaining") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(testing::read_file(output).find("new-program-speaking\n"), std::string::npos) << testing::read_file(output);
  EXPECT_NE(testing::read_file(output).find("new-program-complaining\n"), std::string::npos);
  ::kill(successor, SIGKILL);
}

}  // namespace
}  // namespace quillow::platform
