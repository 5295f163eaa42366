// Key grabs on an X server of the test's own: xdotool presses keys there as
// a keyboard would, whatever has the focus.

#include <platform/global_shortcuts.h>
#include <screenshot/shortcut_registry.h>
#include <support/temp_env.h>
#include <support/x_server.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillow::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kKeyS = 's', kKeyK = 'k';
constexpr std::uint16_t kShift = 0x1, kControl = 0x4, kAlt = 0x8;
const KeyCombo kCtrlShiftS{kKeyS, kControl | kShift};

using testing::XServer;

// What the handlers heard, in order, as "name:pressed" or "name:released".
class Heard {
 public:
  GlobalShortcuts::Handler handler(std::string name) {
    return [this, name](KeyState state) {
      std::lock_guard lock(mutex_);
      events_.push_back(name + (state == KeyState::pressed ? ":pressed" : ":released"));
      changed_.notify_all();
    };
  }
  std::function<void()> press_counter(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      events_.push_back(name + ":pressed");
      changed_.notify_all();
    };
  }
  // Waits until `count` events were heard; then returns them all.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class GlobalShortcutsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto started = XServer::start()) server_.emplace(std::move(*started));
    ASSERT_TRUE(server_) << "Xvfb did not start";
  }

  std::unique_ptr<GlobalShortcuts> open(std::chrono::milliseconds limit = 3s) {
    auto opened = open_global_shortcuts(server_->display(), limit);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  void key(const std::string& keys) { ASSERT_EQ(server_->run("xdotool key " + keys), 0) << keys; }

  std::optional<XServer> server_;
  Heard heard_;
};

TEST_F(GlobalShortcutsX11, press_fires_once_whatever_lock_keys_are_on) {
  auto shortcuts = open();
  ASSERT_TRUE(shortcuts);
  ASSERT_TRUE(shortcuts->register_shortcut(kCtrlShiftS, heard_.handler("s")));
  struct Case {
    const char* locks;
    std::uint16_t expected_bits;
  };
  // Caps Lock is Lock (0x2), Num Lock is Mod2 (0x10) in the server's default map.
  for (const Case& c :
       {Case{"", 0}, Case{"Caps_Lock", 0x2}, Case{"Num_Lock", 0x10}, Case{"Caps_Lock Num_Lock", 0x12}}) {
    SCOPED_TRACE(c.locks);
    if (*c.locks) key(c.locks);
    ASSERT_EQ(server_->modifier_state() & 0x12, c.expected_bits);
    heard_.clear();
    key("ctrl+shift+s");
    EXPECT_EQ(heard_.wait_for(2), (std::vector<std::string>{"s:pressed", "s:released"}));
    if (*c.locks) key(c.locks);  // off again
  }
}

TEST_F(GlobalShortcutsX11, other_combinations_do_not_fire) {
  auto shortcuts = open();
  ASSERT_TRUE(shortcuts);
  ASSERT_TRUE(shortcuts->register_shortcut(kCtrlShiftS, heard_.handler("s")));
  for (const char* other : {"s", "shift+s", "ctrl+s", "ctrl+alt+shift+s", "ctrl+shift+d", "super+shift+s"}) key(other);
  // The shortcut itself comes after them: once it is heard, they would have been.
  key("ctrl+shift+s");
  EXPECT_EQ(heard_.wait_for(2), (std::vector<std::string>{"s:pressed", "s:released"}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard_.wait_for(2, 0ms).size(), 2u);
}

TEST_F(GlobalShortcutsX11, an_unregistered_combination_is_free_for_others) {
  auto ours = open();
  auto other = open();
  ASSERT_TRUE(ours && other);
  ASSERT_TRUE(ours->register_shortcut(kCtrlShiftS, heard_.handler("ours")));
  ASSERT_TRUE(ours->unregister_shortcut(kCtrlShiftS));
  EXPECT_EQ(ours->unregister_shortcut(kCtrlShiftS).error(), "the key combination is not registered");
  ASSERT_TRUE(other->register_shortcut(kCtrlShiftS, heard_.handler("other")));
  key("ctrl+shift+s");
  EXPECT_EQ(heard_.wait_for(2), (std::vector<std::string>{"other:pressed", "other:released"}));
}

TEST_F(GlobalShortcutsX11, a_combination_another_program_holds_is_refused) {
  auto holder = open();
  auto ours = open();
  ASSERT_TRUE(holder && ours);
  ASSERT_TRUE(holder->register_shortcut(kCtrlShiftS, heard_.handler("holder")));
  auto refused = ours->register_shortcut(kCtrlShiftS, heard_.handler("ours"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the key combination is already taken by another program");
  // Nothing of the refused grab stayed behind: the holder still gets the
  // press, and once it lets go the combination can be taken.
  key("ctrl+shift+s");
  EXPECT_EQ(heard_.wait_for(2), (std::vector<std::string>{"holder:pressed", "holder:released"}));
  ASSERT_TRUE(holder->unregister_shortcut(kCtrlShiftS));
  EXPECT_TRUE(ours->register_shortcut(kCtrlShiftS, heard_.handler("ours")));
}

TEST_F(GlobalShortcutsX11, a_new_keyboard_map_moves_the_grab_to_the_keys_keycode) {
  auto shortcuts = open();
  ASSERT_TRUE(shortcuts);
  ASSERT_TRUE(shortcuts->register_shortcut(kCtrlShiftS, heard_.handler("s")));
  ASSERT_TRUE(shortcuts->register_shortcut({kKeyK, kControl | kAlt}, heard_.handler("k")));
  // "s" and "d" trade places (keycodes 39 and 40 of the default map).
  ASSERT_EQ(server_->run("xmodmap -e 'keycode 39 = d D' -e 'keycode 40 = s S'"), 0);
  // The old keycode of "s" no longer fires: "k" is heard first.
  key("ctrl+shift+d");
  key("ctrl+alt+k");
  key("ctrl+shift+s");
  EXPECT_EQ(heard_.wait_for(4), (std::vector<std::string>{"k:pressed", "k:released", "s:pressed", "s:released"}));
}

TEST_F(GlobalShortcutsX11, a_server_that_stops_answering_times_out_and_keeps_no_late_grab) {
  auto ours = open(300ms);
  auto other = open();
  ASSERT_TRUE(ours && other);
  server_->pause();
  auto waited = ours->register_shortcut(kCtrlShiftS, heard_.handler("ours"));
  server_->resume();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "the X server did not answer within 300 ms");
  // Once the server answers again the late grab is let go: after a round
  // trip through the same queue the combination is free.
  (void)ours->unregister_shortcut({kKeyK, kControl});
  ASSERT_TRUE(other->register_shortcut(kCtrlShiftS, heard_.handler("other")));
  key("ctrl+shift+s");
  EXPECT_EQ(heard_.wait_for(2), (std::vector<std::string>{"other:pressed", "other:released"}));
}

TEST(GlobalShortcutsNoDisplay, opening_without_a_server_fails_with_a_reason) {
  quillow::testing::ScopedEnv env;
  env.set("DISPLAY", std::nullopt);
  auto unset = open_global_shortcuts();
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error(), "no X display: global shortcuts need an X server");

  auto absent = open_global_shortcuts(":4711");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("cannot connect to the X display \":4711\" (X error ")) << absent.error();
}

// The screenshot shortcut's registry over real grabs: changes move the grab,
// and a change to a combination another program holds keeps the old one.
TEST_F(GlobalShortcutsX11, registry_moves_the_grab_and_keeps_it_when_the_new_one_is_taken) {
  auto holder = open();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->register_shortcut(kCtrlShiftS, heard_.handler("holder")));
  const std::string display = server_->display();
  screenshot::ShortcutRegistry registry([display] { return open_global_shortcuts(display); },
                                        heard_.press_counter("registry"));

  ASSERT_TRUE(registry.register_text("Control+Alt+K"));
  auto taken = registry.register_text("CommandOrControl+Shift+S");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the key combination is already taken by another program");
  EXPECT_EQ(registry.registered(), (screenshot::Shortcut{kKeyK, kControl | kAlt}));
  key("ctrl+alt+k");
  EXPECT_EQ(heard_.wait_for(1), (std::vector<std::string>{"registry:pressed"}));

  heard_.clear();
  ASSERT_TRUE(registry.register_text("Control+Shift+D"));
  key("ctrl+alt+k");  // released: no longer ours
  key("ctrl+shift+d");
  EXPECT_EQ(heard_.wait_for(1), (std::vector<std::string>{"registry:pressed"}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard_.wait_for(1, 0ms).size(), 1u);
}

}  // namespace
}  // namespace quillow::platform
