#include "minisign_tool.h"

#include <platform/paths.h>
#include <platform/update_installer.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// What a new program does to tell the launcher that it is up.
constexpr const char* kSaysItIsUp = "touch \"$QUILLOW_UPDATE_READY_FILE\"\n";

// Installs from a child that exits right after, as the program does: the
// launcher waits for the installing process to end.
void install_and_exit(const std::filesystem::path& target, const std::filesystem::path& package,
                      UpdateLaunchLimits limits) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto installed = make_update_installer_for(target, limits)->install(package);
    ::_exit(installed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::filesystem::path with_suffix(std::filesystem::path path, const char* suffix) {
  path += suffix;
  return path;
}

// The pid a started program wrote into its marker, once it has.
std::optional<pid_t> started_pid(const std::filesystem::path& marker, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = testing::read_file(marker);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stoi(text));
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The launcher waits for the installing process to end, so the install runs
// in a child that exits right after, as the program does.
TEST(UpdateInstaller, the_new_program_replaces_the_old_once_the_process_has_ended_and_starts) {
  testing::TempDir dir;
  const auto target = dir.path() / "quillow";
  const auto marker = dir.path() / "started";
  write_program(target, "echo old > '" + marker.string() + "'\n");
  const auto package = dir.path() / "quillow-2.5.0.bin";
  write_program(package, "echo new > '" + marker.string() + "'\n" + kSaysItIsUp + "sleep 6\n");
  ASSERT_NO_FATAL_FAILURE(install_and_exit(target, package, {.ready = 20s, .settle = 2s}));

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
    EXPECT_EQ(installed_program_path().value(), c.expected)
        << c.appimage.value_or("-") << " " << c.appdir.value_or("-");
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
  write_program(package, "echo \"new $$\" > '" + marker.string() +
                             "'\necho new-program-speaking\n"
                             "echo new-program-complaining >&2\n" +
                             kSaysItIsUp + "exec sleep 60\n");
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
  // Up and staying up: the old image goes once the launcher is sure of it.
  deadline = std::chrono::steady_clock::now() + 30s;
  while (std::filesystem::exists(with_suffix(image, ".old")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(std::filesystem::exists(with_suffix(image, ".old")));
  ::kill(successor, SIGKILL);
}

// The old program stays until the new one has said it is up and stayed up;
// a new one that exits before, fails soon after or says nothing is replaced
// by the old one, which runs again. Quitting once it was up is no failure.
TEST(UpdateInstaller, a_new_program_that_fails_or_stays_silent_gives_way_to_the_old_one) {
  struct Case {
    const char* what;
    std::string body;  // of the new program, after it wrote its marker
    bool kept;         // the new program stays installed
    bool new_running;  // ... and running at the end
  };
  const std::vector<Case> cases = {
      {"exits at once", "exit 1\n", false, false},
      {"exits after 4 s", "sleep 4\nexit 1\n", false, false},
      {"exits after it said it is up", std::string(kSaysItIsUp) + "sleep 1\nexit 3\n", false, false},
      {"runs without saying it is up", "exec sleep 60\n", false, false},
      {"is quit after it said it is up", std::string(kSaysItIsUp) + "sleep 1\nexit 0\n", true, false},
      {"keeps running", std::string(kSaysItIsUp) + "exec sleep 60\n", true, true},
  };
  const UpdateLaunchLimits limits{.ready = 8s, .settle = 3s};
  std::vector<testing::TempDir> dirs(cases.size());
  const auto target = [&](std::size_t i) { return dirs[i].path() / "quillow"; };
  const auto package = [&](std::size_t i) { return dirs[i].path() / "quillow-2.5.0.bin"; };
  const auto old_marker = [&](std::size_t i) { return dirs[i].path() / "old-started"; };
  const auto new_marker = [&](std::size_t i) { return dirs[i].path() / "new-started"; };
  // All at once: each launcher keeps its own clock.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    write_program(target(i), "echo $$ > '" + old_marker(i).string() + "'\nexec sleep 60\n");
    write_program(package(i), "echo $$ > '" + new_marker(i).string() + "'\n" + cases[i].body);
    ASSERT_NO_FATAL_FAILURE(install_and_exit(target(i), package(i), limits));
  }
  std::vector<pid_t> to_stop;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    auto fresh = started_pid(new_marker(i), 20s);
    ASSERT_TRUE(fresh) << "the new program never started";
    if (c.kept) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::filesystem::exists(with_suffix(target(i), ".old")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_FALSE(std::filesystem::exists(with_suffix(target(i), ".old")));
      EXPECT_EQ(testing::read_file(target(i)), testing::read_file(package(i)));
      EXPECT_FALSE(std::filesystem::exists(old_marker(i))) << "the old program was started again";
      EXPECT_EQ(::kill(*fresh, 0) == 0, c.new_running);
      if (c.new_running) to_stop.push_back(*fresh);
      continue;
    }
    auto old = started_pid(old_marker(i), 30s);
    ASSERT_TRUE(old) << "the old program was not started again";
    to_stop.push_back(*old);
    EXPECT_EQ(testing::read_file(target(i)).find("new-started"), std::string::npos)
        << "the new program is still in place";
    EXPECT_NE(testing::read_file(target(i)).find("old-started"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(with_suffix(target(i), ".old")));
    EXPECT_FALSE(std::filesystem::exists(with_suffix(target(i), ".new")));
    EXPECT_EQ(::kill(*old, 0), 0) << "the old program is not running";
    EXPECT_NE(::kill(*fresh, 0), 0) << "the new program still runs";
    if (::kill(*fresh, 0) == 0) to_stop.push_back(*fresh);
  }
  for (pid_t pid : to_stop) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace quillow::platform
