/*
 * Exercises global shortcut registration against a fake desktop that logs grabs and releases and
 * can be told to refuse. The first fixture calls a ShortcutRegistry directly, so its results are
 * immediate. The second goes through the application, where registrations are queued and a press
 * travels from the service to the main thread and on to a task. Tests there alternate settle(),
 * which waits for tasks, with run_posted(), which runs the main thread's share. FakeDesktop holds
 * the shared state and must outlive whatever owns the service made by its opener.
 */
#include <screenshot/global_shortcut.h>
#include <screenshot/shortcut_registry.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

namespace quillow::screenshot {
namespace {

using platform::KeyCombo;
using platform::KeyState;

// Gives the log key for a combination, such as "s/5" for Control+Shift+S. The two keys used below
// share the Control bit: 5 is 4 + 1 for Control and Shift, 12 is 4 + 8 for Control and Alt. It
// suits keysyms that are plain character codes, since the keysym is narrowed to one char.
std::string name_of(const KeyCombo& combo) {
  return std::string(1, static_cast<char>(combo.keysym)) + "/" + std::to_string(combo.modifiers);
}

// What a fake shortcut service was asked, shared with the test after the
// registry took the service itself.
struct FakeDesktop {
  std::mutex mutex;
  std::vector<std::string> calls;  // "grab s/5", "ungrab s/5"
  std::set<std::string> refused;   // combinations another program holds
  bool ungrab_fails = false;
  std::map<std::string, platform::GlobalShortcuts::Handler> handlers;
  int openings = 0;
  // Counts down with each attempt to open, so a test can make the first attempts fail and later
  // ones succeed.
  int failed_openings_left = 0;

  // Returns a copy made under the lock, so a test can compare it while tasks may still be adding
  // calls.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void press(const std::string& combo, KeyState state) {
    // The handler is copied out and called after the lock is released. Called under the lock, a
    // handler that led back into the service would block on this non-recursive mutex. A
    // combination that was never grabbed makes at() throw.
    platform::GlobalShortcuts::Handler handler;
    {
      std::lock_guard lock(mutex);
      handler = handlers.at(combo);
    }
    handler(state);
  }
  OpenShortcutService opener();
};

class FakeService final : public platform::GlobalShortcuts {
 public:
  explicit FakeService(FakeDesktop& desktop) : desktop_(desktop) {}
  std::expected<void, std::string> register_shortcut(KeyCombo combo, Handler handler) override {
    std::lock_guard lock(desktop_.mutex);
    // The attempt is logged before the refusal is decided, so refused grabs show up in taken() as
    // well.
    desktop_.calls.push_back("grab " + name_of(combo));
    if (desktop_.refused.contains(name_of(combo))) return std::unexpected(std::string("taken by another program"));
    desktop_.handlers[name_of(combo)] = std::move(handler);
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(KeyCombo combo) override {
    std::lock_guard lock(desktop_.mutex);
    desktop_.calls.push_back("ungrab " + name_of(combo));
    // A failed release leaves the handler in the map, as the combination is then still held.
    if (desktop_.ungrab_fails) return std::unexpected(std::string("ungrab failed"));
    desktop_.handlers.erase(name_of(combo));
    return {};
  }

 private:
  FakeDesktop& desktop_;
};

OpenShortcutService FakeDesktop::opener() {
  return [this]() -> Result<std::unique_ptr<platform::GlobalShortcuts>> {
    std::lock_guard lock(mutex);
    // Failed attempts count too, which is how the retry test arrives at two openings.
    ++openings;
    if (failed_openings_left > 0) {
      --failed_openings_left;
      return std::unexpected(std::string("no X display: global shortcuts need an X server"));
    }
    return std::make_unique<FakeService>(*this);
  };
}

const std::string kCtrlShiftS = "s/5", kCtrlAltK = "k/12";

struct RegistryCase : ::testing::Test {
  // Declared before the registry so that it is destroyed after it; the registry's service holds a
  // reference to this object.
  FakeDesktop desktop;
  int presses = 0;
  ShortcutRegistry registry{desktop.opener(), [this] { ++presses; }};
};

TEST_F(RegistryCase, new_shortcut_is_taken_before_the_old_one_is_released) {
  ASSERT_TRUE(registry.register_text("CommandOrControl+Shift+S"));
  ASSERT_TRUE(registry.register_text("Control+Alt+K"));
  // The order is the point: the new grab comes before the old release, so a refusal can never
  // leave the user with no shortcut.
  EXPECT_EQ(desktop.taken(),
            (std::vector<std::string>{"grab " + kCtrlShiftS, "grab " + kCtrlAltK, "ungrab " + kCtrlShiftS}));
  EXPECT_EQ(registry.registered(), (Shortcut{'k', kModControl | kModAlt}));
  // The second registration reuses the service opened by the first.
  EXPECT_EQ(desktop.openings, 1);
}

TEST_F(RegistryCase, the_same_combination_again_changes_nothing) {
  ASSERT_TRUE(registry.register_text("CommandOrControl+Shift+S"));
  // Sameness is judged on the parsed combination, not on the text, so four spellings of
  // Control+Shift+S cause no further grab or release.
  for (const char* same :
       {"CommandOrControl+Shift+S", "Control+Shift+S", "shift+ctrl+s", " CmdOrCtrl + Shift + KeyS "}) {
    EXPECT_TRUE(registry.register_text(same)) << same;
  }
  EXPECT_EQ(desktop.taken(), std::vector<std::string>{"grab " + kCtrlShiftS});
}

TEST_F(RegistryCase, a_refused_shortcut_keeps_the_old_one_working) {
  ASSERT_TRUE(registry.register_text("Control+Alt+K"));
  desktop.refused.insert(kCtrlShiftS);
  auto refused = registry.register_text("CommandOrControl+Shift+S");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "taken by another program");
  // No "ungrab" follows the refused grab, and the press below shows that the old handler is still
  // connected.
  EXPECT_EQ(desktop.taken(), (std::vector<std::string>{"grab " + kCtrlAltK, "grab " + kCtrlShiftS}));
  EXPECT_EQ(registry.registered(), (Shortcut{'k', kModControl | kModAlt}));
  desktop.press(kCtrlAltK, KeyState::pressed);
  EXPECT_EQ(presses, 1);
}

TEST_F(RegistryCase, a_failed_release_of_the_old_one_is_still_a_success) {
  ASSERT_TRUE(registry.register_text("Control+Alt+K"));
  desktop.ungrab_fails = true;
  // The new combination already works at this point, so the failed release is not reported and the
  // registry moves on to the new one.
  EXPECT_TRUE(registry.register_text("CommandOrControl+Shift+S"));
  EXPECT_EQ(registry.registered(), (Shortcut{'s', kModControl | kModShift}));
}

TEST_F(RegistryCase, text_that_does_not_parse_fails_before_the_service_is_asked) {
  ASSERT_TRUE(registry.register_text("Control+Alt+K"));
  for (const char* bad : {"", "Control+", "Control+Shift+NoSuchKey"}) {
    auto refused = registry.register_text(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid shortcut \"")) << refused.error();
  }
  EXPECT_EQ(desktop.taken(), std::vector<std::string>{"grab " + kCtrlAltK});
  EXPECT_EQ(registry.registered(), (Shortcut{'k', kModControl | kModAlt}));
}

TEST_F(RegistryCase, a_service_that_cannot_open_is_tried_again_next_time) {
  // The fixture has already built the registry here, so the failure is seen only because the
  // service is opened on registration, not on construction.
  desktop.failed_openings_left = 1;
  auto failed = registry.register_text("CommandOrControl+Shift+S");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no X display: global shortcuts need an X server");
  EXPECT_EQ(registry.registered(), std::nullopt);
  EXPECT_TRUE(registry.register_text("CommandOrControl+Shift+S"));
  EXPECT_EQ(desktop.openings, 2);
}

TEST_F(RegistryCase, only_a_press_reaches_the_handler) {
  ASSERT_TRUE(registry.register_text("CommandOrControl+Shift+S"));
  // The service reports both edges of a key. Acting on the release as well would start two
  // screenshots per keystroke.
  desktop.press(kCtrlShiftS, KeyState::released);
  EXPECT_EQ(presses, 0);
  desktop.press(kCtrlShiftS, KeyState::pressed);
  desktop.press(kCtrlShiftS, KeyState::released);
  EXPECT_EQ(presses, 1);
}

// The application's shortcut: queued registrations, and a press that goes
// through the main thread to a task.
struct AppShortcut : ::testing::Test {
  FakeDesktop desktop;  // outlives the application, whose registry holds its service
  testing::TestApp t;
  // Guards starts and start_result, because the start callback runs on a task and not on the
  // test's thread.
  std::mutex mutex;
  std::vector<std::string> starts;
  Result<> start_result;

  void install() {
    install_screenshot_shortcut(*t.app, {.start_screenshot = [this](App&) -> Result<> {
                                           std::lock_guard lock(mutex);
                                           starts.push_back("start");
                                           return start_result;
                                         },
                                         .open_service = desktop.opener()});
  }
  // Waits for the runtime's tasks but does not run work posted to the main thread; that takes
  // t.shell.run_posted().
  void settle() { t.app->runtime().join(); }
};

TEST_F(AppShortcut, queued_lists_fall_back_in_order_and_run_one_after_another) {
  install();
  // Control+Alt+J is refused, so the first list falls through to the default shortcut. The second
  // list then replaces that one, and the log would come out differently if the two lists
  // overlapped.
  desktop.refused.insert("j/12");
  register_screenshot_shortcut_later(*t.app, {"Control+Alt+J", std::string(kDefaultScreenshotShortcut)});
  register_screenshot_shortcut_later(*t.app, {"Control+Alt+K"});
  settle();
  EXPECT_EQ(desktop.taken(), (std::vector<std::string>{"grab j/12", "grab " + kCtrlShiftS, "grab " + kCtrlAltK,
                                                       "ungrab " + kCtrlShiftS}));
  EXPECT_EQ(registered_screenshot_shortcut(*t.app), (Shortcut{'k', kModControl | kModAlt}));
}

TEST_F(AppShortcut, a_press_starts_the_screenshot_on_a_task_after_the_main_thread_hands_it_on) {
  install();
  ASSERT_TRUE(register_screenshot_shortcut(*t.app, "CommandOrControl+Shift+S"));
  desktop.press(kCtrlShiftS, KeyState::pressed);
  settle();
  EXPECT_TRUE(starts.empty());  // still waiting on the main thread
  // The callback reads this when it runs, so setting it after the press still takes effect. No
  // task is running between settle() and run_posted().
  start_result = std::unexpected(std::string("Quillow must be updated before you can use this feature."));
  ::testing::internal::CaptureStderr();
  t.shell.run_posted();
  // The posted step merely starts a task, so a second wait is needed before the output and starts
  // can be read.
  settle();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(starts, std::vector<std::string>{"start"});
  EXPECT_EQ(printed, "screenshot: Quillow must be updated before you can use this feature.\n");
}

TEST_F(AppShortcut, without_setup_registration_fails_and_queuing_does_nothing) {
  EXPECT_EQ(register_screenshot_shortcut(*t.app, "CommandOrControl+Shift+S").error(),
            "the screenshot shortcut is not set up");
  // Queuing has no return value to carry the error, so the test checks that it ends quietly and
  // registers nothing.
  register_screenshot_shortcut_later(*t.app, {"CommandOrControl+Shift+S"});
  settle();
  EXPECT_EQ(registered_screenshot_shortcut(*t.app), std::nullopt);
}

}  // namespace
}  // namespace quillow::screenshot
