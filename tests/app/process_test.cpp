// The program as a process among others: a second start beside it, whatever
// state it is in.

#include "running_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kControlPanel = "/pets";

std::size_t count_lines(const RunningApp& app, const std::string& line) {
  const auto lines = app.log_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool answers(RunningApp& app) {
  return eventually(
      [&] {
        auto r = app.evaluate(kControlPanel, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
        return r && *r == true;
      },
      30s, 200ms);
}

// The message box of a refused start, closed as a person would.
bool close_message_box(RunningApp& app) {
  std::optional<RunningApp::XWindow> box;
  const bool seen = eventually(
      [&] {
        for (const auto& w : app.visible_windows()) {
          if (app.window_title(w.id) == "Quillow") box = w;
        }
        return box.has_value();
      },
      30s);
  return seen && app.send_close_request(box->id);
}

TEST(SecondStart, beside_a_stopped_or_socketless_program_it_never_reaches_setup) {
  KeptHome home;
  auto first = RunningApp::start({.tray_host = false, .home = home.path});
  ASSERT_TRUE(first) << first.error();
  RunningApp& running = **first;
  ASSERT_TRUE(running.wait_for_pages(60s)) << running.output();
  ASSERT_TRUE(answers(running)) << running.output();
  ASSERT_EQ(count_lines(running, "[native] zonel-setup-enter"), 1u);
  const fs::path socket = home.path / "local" / "com.quillow.desktop" / "instance.sock";
  ASSERT_TRUE(fs::exists(socket));

  struct Case {
    const char* state;
    std::function<void()> make, undo;
    int code;  // of the second start
  };
  const Case cases[] = {
      // Ctrl+Z or a debugger: the program holds its claim and answers nothing.
      {"stopped", [&] { ::kill(running.program_pid(), SIGSTOP); }, [&] { ::kill(running.program_pid(), SIGCONT); }, 101},
      // A clean-up of the folder: the program makes its socket again and is asked to show itself.
      {"socket removed", [&] { fs::remove(socket); }, [] {}, 0},
  };
  const std::string shown = "[native] second-instance show-control-panel";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const std::size_t shown_before = count_lines(running, shown);
    c.make();
    auto second = RunningApp::start({.tray_host = false, .home = home.path});
    ASSERT_TRUE(second) << second.error();
    if (c.code != 0) {
      EXPECT_TRUE(close_message_box(**second)) << "no message box\n" << (*second)->output();
    }
    auto code = (*second)->wait_for_exit(40s);
    c.undo();
    ASSERT_TRUE(code) << "still running\n" << (*second)->output();
    EXPECT_EQ(*code, c.code) << (*second)->output();
    if (c.code != 0) {
      EXPECT_NE((*second)->output().find("Quillow is already running but is not answering."), std::string::npos)
          << (*second)->output();
    }
    // The request reaches the program: at once, or once it runs again.
    EXPECT_TRUE(eventually([&] { return count_lines(running, shown) == shown_before + 1; }, 10s)) << running.output();
    // The second start never opened the database or built a window.
    EXPECT_EQ(count_lines(running, "[native] zonel-setup-enter"), 1u) << (*second)->output();
    EXPECT_TRUE(answers(running)) << running.output();
    EXPECT_FALSE(running.exit_code());
  }
}

}  // namespace
}  // namespace quillow::testing
