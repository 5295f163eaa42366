/*
 * Checks how a request to open the control panel becomes a pending navigation that the panel's
 * page reads and then acknowledges. Opening with a tab shows the panel, stores one request under a
 * rising sequence number and sends the same object as an event. Reading leaves the request in
 * place; only an acknowledgement carrying its own number clears it. The last test takes the route
 * used after sign-in, through the account hook of a fully set up application.
 */
#include "window_test_support.h"

#include <window/pet_visibility.h>

#include <app/setup.h>
#include <auth/auth_controller.h>

namespace quillow::window::testing {
namespace {

class ControlPanel : public ::testing::Test {
 protected:
  // Gives JSON null when nothing is pending. The reply is dereferenced unchecked, so the command
  // has to succeed.
  Json pending() { return *w.call("get_pending_control_panel_navigation", Json::object(), "control-panel"); }
  WindowApp w;
};

// Tab names match exactly, so "Pets" and " pets" both fall back to "general". An unlisted clip key
// becomes null without failing the request. A nonce appears only when the actions tab comes with
// an accepted key: "tease" on the care tab keeps its key but gets none.
TEST_F(ControlPanel, tabs_and_clip_keys_are_whitelisted) {
  struct Case {
    Json args;
    std::string tab;
    Json clip_key;
    bool nonce;
  };
  const std::vector<Case> cases = {
      {{{"tab", "pets"}}, "pets", nullptr, false},
      {{{"tab", "Pets"}}, "general", nullptr, false},
      {{{"tab", " pets"}}, "general", nullptr, false},
      {{{"tab", "developer"}}, "developer", nullptr, false},
      {{{"tab", "actions"}, {"clipKey", "sit_idle"}}, "actions", "sit_idle", true},
      {{{"tab", "actions"}, {"clipKey", "typing"}}, "actions", nullptr, false},
      {{{"tab", "actions"}, {"clipKey", "my_custom"}}, "actions", nullptr, false},
      {{{"tab", "care"}, {"clipKey", "tease"}}, "care", "tease", false},
      {{{"tab", "actions"}, {"clipKey", nullptr}}, "actions", nullptr, false},
  };
  // Starting at 0 also requires the first sequence to be above 0. No request is acknowledged in
  // the loop, so each one replaces the one before.
  std::uint64_t last = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(w.call("open_control_panel_window", c.args, "pet-menu")) << c.args;
    Json n = pending();
    EXPECT_GT(n["sequence"].get<std::uint64_t>(), last);
    last = n["sequence"];
    EXPECT_EQ(n["tab"], c.tab) << c.args;
    EXPECT_EQ(n["clipKey"], c.clip_key) << c.args;
    EXPECT_EQ(n["clipNonce"].is_number(), c.nonce) << c.args;
    EXPECT_EQ(w.events_named("control-panel-navigation").back().payload, n);
  }
  std::vector<std::string> keys;
  // items() refers to the object it is called on, so the reply needs a name that outlives the
  // loop.
  const Json last_pending = pending();
  for (const auto& [key, value] : last_pending.items()) keys.push_back(key);
  // The last case has neither key nor nonce, so this also shows that both fields stay present as
  // null, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"sequence", "tab", "clipKey", "clipNonce"}));
}

TEST_F(ControlPanel, a_request_stays_pending_until_its_own_sequence_is_acknowledged) {
  ASSERT_TRUE(w.call("open_control_panel_window", {{"tab", "tasks"}}));
  const auto first = pending()["sequence"].get<std::uint64_t>();
  ASSERT_TRUE(w.call("open_control_panel_window", {{"tab", "care"}}));
  const auto second = pending()["sequence"].get<std::uint64_t>();
  EXPECT_EQ(pending(), pending()) << "reading does not clear it";
  // A late acknowledgement of the first request must not remove the second, which the page may not
  // have seen yet.
  ASSERT_TRUE(w.call("acknowledge_control_panel_navigation", {{"sequence", first}}, "control-panel"));
  EXPECT_EQ(pending()["tab"], "care");
  ASSERT_TRUE(w.call("acknowledge_control_panel_navigation", {{"sequence", second}}, "control-panel"));
  EXPECT_EQ(pending(), nullptr);
}

TEST_F(ControlPanel, without_a_tab_it_only_shows_the_panel_at_its_fixed_size) {
  ASSERT_TRUE(w.shell().hide("control-panel"));
  // Without a tab the clip key is ignored as well: nothing is stored and no event is sent.
  ASSERT_TRUE(w.call("open_control_panel_window", {{"tab", nullptr}, {"clipKey", "tease"}}));
  auto panel = *w.shell().window("control-panel");
  EXPECT_TRUE(panel.visible);
  EXPECT_FALSE(panel.resizable);
  EXPECT_FALSE(panel.maximizable);
  EXPECT_EQ(panel.width, 996);
  EXPECT_EQ(panel.height, 728);
  EXPECT_EQ(pending(), nullptr);
  EXPECT_TRUE(w.events_named("control-panel-navigation").empty());
  ASSERT_TRUE(w.call("hide_control_panel_window", Json::object(), "control-panel"));
  EXPECT_FALSE(w.shell().window("control-panel")->visible);
}

TEST_F(ControlPanel, while_an_update_is_required_the_panel_shows_but_nothing_is_queued) {
  ASSERT_TRUE(w.shell().hide("control-panel"));
  w.require_update();
  // The command fails, yet the panel hidden above is visible afterwards.
  EXPECT_EQ(w.error_of("open_control_panel_window", {{"tab", "pets"}}), "update required");
  EXPECT_TRUE(w.shell().window("control-panel")->visible);
  EXPECT_EQ(pending(), nullptr);
}

TEST(SignInCompletion, the_account_hook_opens_the_pets_tab) {
  quillow::testing::TestApp t;
  ASSERT_TRUE(setup_application(*t.app));
  (void)t.shell.hide("control-panel");
  auto auth = auth::auth_controller(*t.app);
  ASSERT_TRUE(auth->hooks().open_control_panel_at);
  ASSERT_TRUE(auth->hooks().open_control_panel_at(*t.app, "pets"));
  EXPECT_TRUE(t.shell.window("control-panel")->visible);
  auto& state = window_state(*t.app);
  // The state is read directly here, not through a command, so the test takes the mutex itself.
  // Declared after the app, the lock is released before the app is torn down.
  std::lock_guard lock(state.navigation_mutex);
  ASSERT_TRUE(state.pending_navigation);
  EXPECT_EQ(state.pending_navigation->tab, "pets");
}

}  // namespace
}  // namespace quillow::window::testing
