// The program's screenshot shortcut on an X server of the test's own: a
// press starts a screenshot, and the test's own X client sees which
// combinations the program holds, since a grab of a held one is refused.

#include "running_app.h"

#include <platform/global_shortcuts.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPanel = "/pets";
constexpr std::uint16_t kShift = 0x1, kControl = 0x4, kAlt = 0x8;
const platform::KeyCombo kCtrlShiftS{'s', kControl | kShift};
const platform::KeyCombo kCtrlAltK{'k', kControl | kAlt};
const platform::KeyCombo kCtrlAltJ{'j', kControl | kAlt};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ShortcutInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("quillow-shortcut-test-" + std::to_string(rd()));
    fs::create_directories(root_ / "home");
    // Xvfb picks a free display number and writes it out.
    const char* path = std::getenv("PATH");
    auto server =
        Process::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                       {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, root_ / "xvfb.out");
    ASSERT_TRUE(server) << server.error();
    x_server_.emplace(std::move(*server));
    ASSERT_TRUE(eventually([&] { return read_text(root_ / "xvfb.out").find('\n') != std::string::npos; }, 10s));
    const std::string out = read_text(root_ / "xvfb.out");
    display_ = ":" + out.substr(0, out.find('\n'));
    auto probe = platform::open_global_shortcuts(display_);
    ASSERT_TRUE(probe) << probe.error();
    probe_ = std::move(*probe);
  }

  void TearDown() override {
    app_.reset();
    probe_.reset();
    x_server_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_program() {
    auto started = RunningApp::start({.tray_host = false, .display = display_, .home = root_ / "home"});
    ASSERT_TRUE(started) << started.error();
    app_ = std::move(*started);
    ASSERT_TRUE(app_->wait_for_pages(60s)) << app_->output();
    ASSERT_TRUE(eventually(
        [&] {
          auto r = app_->evaluate(kPanel, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
          return r && *r == true;
        },
        30s, 200ms))
        << app_->output();
  }

  // Whether another client (the program) holds the combination: our own
  // grab of it is then refused.
  bool held_by_program(const platform::KeyCombo& combo) {
    auto taken = probe_->register_shortcut(combo, {});
    if (taken) {
      (void)probe_->unregister_shortcut(combo);
      return false;
    }
    EXPECT_EQ(taken.error(), "the key combination is already taken by another program");
    return true;
  }

  void patch_shortcut(const std::string& text) {
    auto patched = app_->invoke(kPanel, "patch_preferences", {{"patch", {{"screenshotShortcut", text}}}});
    ASSERT_TRUE(patched && (*patched)["ok"] == true) << (patched ? patched->dump() : patched.error());
  }

  std::string saved_shortcut() {
    auto preferences = app_->invoke(kPanel, "get_preferences");
    if (!preferences || (*preferences)["ok"] != true) return "?";
    return (*preferences)["value"].value("screenshotShortcut", "?");
  }

  fs::path root_;
  std::string display_;
  std::optional<Process> x_server_;
  std::unique_ptr<platform::GlobalShortcuts> probe_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(ShortcutInTheProgram, follows_the_preference_and_falls_back_when_the_saved_one_is_taken) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(eventually([&] { return held_by_program(kCtrlShiftS); }, 10s)) << app_->output();

  // A press, whatever has the focus, hands the editor a capture.
  ASSERT_EQ(app_->run_xdotool({"key", "ctrl+shift+s"}), 0);
  EXPECT_TRUE(eventually(
      [&] {
        auto payload = app_->invoke("/screenshot", "get_screenshot_payload");
        return payload && (*payload)["ok"] == true && (*payload)["value"].is_object();
      },
      20s, 200ms))
      << app_->output();

  // A new preference moves the grab.
  ASSERT_NO_FATAL_FAILURE(patch_shortcut("Control+Alt+K"));
  EXPECT_TRUE(eventually([&] { return held_by_program(kCtrlAltK) && !held_by_program(kCtrlShiftS); }, 10s));

  // A combination another program holds is saved, but the old grab stays.
  ASSERT_TRUE(probe_->register_shortcut(kCtrlAltJ, {}));
  ASSERT_NO_FATAL_FAILURE(patch_shortcut("Control+Alt+J"));
  EXPECT_EQ(saved_shortcut(), "Control+Alt+J");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(held_by_program(kCtrlAltK));

  // Started again with that saved shortcut still taken: the default, and
  // the preference keeps its text.
  app_.reset();
  EXPECT_TRUE(eventually([&] { return !held_by_program(kCtrlAltK); }, 10s));
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(eventually([&] { return held_by_program(kCtrlShiftS); }, 10s)) << app_->output();
  EXPECT_EQ(saved_shortcut(), "Control+Alt+J");
}

}  // namespace
}  // namespace quillow::testing
