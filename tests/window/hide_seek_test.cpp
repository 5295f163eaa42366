/*
 * Follows a hide-and-seek game's hold on the pet window, from claiming it to giving it back.
 * Entering stretches the window over the work area, lets the cursor through and records a session
 * with the original bounds; exiting with the same session id restores them. The session is the
 * only record of what to restore, so it must survive until a restore has fully succeeded. The
 * recording shell can be told to refuse single operations, which is how the failure paths are
 * reached.
 */
#include "window_test_support.h"

#include <window/pet_visibility.h>

namespace quillow::window::testing {
namespace {

class HideSeek : public ::testing::Test {
 protected:
  // The selection revision is kept because enter() must send the current one. The control panel is
  // hidden since a game is refused while it is visible.
  void SetUp() override {
    w.place("pet", 300, 500, 200, 220);
    revision = w.reveal(kPetA);
    ASSERT_TRUE(w.shell().hide("control-panel"));
  }
  CommandResult enter(const std::string& id = "game-1", const std::string& window = "pet") {
    return w.call("enter_hide_seek", {{"sessionId", id}, {"petId", kPetA}, {"selectionRevision", revision}}, window);
  }
  // Returns a copy, so a test calls it again after each command to see the new state.
  quillow::testing::RecordingShell::Window pet() { return *w.shell().window("pet"); }
  WindowApp w;
  std::uint64_t revision = 0;
};

TEST_F(HideSeek, a_game_gets_the_work_area_and_gives_the_window_back) {
  ASSERT_TRUE(w.shell().show("pet-bubble"));
  ASSERT_TRUE(w.call("begin_hide_seek", Json::object(), "pet-menu"));
  EXPECT_FALSE(w.shell().window("pet-bubble")->visible);
  EXPECT_EQ(w.events_named("hide-seek-begin").size(), 1u);

  auto entered = enter();
  ASSERT_TRUE(entered);
  // The reply gives the page both rectangles: the 1920 x 1040 work area to play in and the bounds
  // that will be restored.
  EXPECT_EQ(entered->dump(), R"({"viewport":{"x":0.0,"y":0.0,"width":1920.0,"height":1040.0},)"
                             R"("original":{"x":300.0,"y":500.0,"width":200.0,"height":220.0}})");
  EXPECT_EQ(pet().width, 1920);
  EXPECT_TRUE(pet().ignore_cursor);
  // Even the owner's own id cannot claim twice. A second claim would otherwise take the stretched
  // window for the original.
  EXPECT_EQ(enter("game-1").error(), Json("hide-seek window already owned"));

  // An exit with a foreign id reports success but changes nothing.
  ASSERT_TRUE(w.call("exit_hide_seek", {{"sessionId", "someone-else"}}));
  EXPECT_EQ(pet().width, 1920) << "another id leaves the window alone";
  ASSERT_TRUE(w.call("exit_hide_seek", {{"sessionId", "game-1"}}));
  EXPECT_EQ(pet().width, 200);
  EXPECT_EQ(pet().position.x, 300);
  EXPECT_EQ(pet().position.y, 500);
  EXPECT_FALSE(pet().ignore_cursor);
  EXPECT_TRUE(w.call("save_pet_position")) << "the window can be moved again";
}

// The restored cursor setting comes from the preference, not from a fixed "off": the test above
// ends with false, this one with true.
TEST_F(HideSeek, the_click_through_preference_decides_after_the_game) {
  w.set_preferences({{"clickThrough", true}});
  ASSERT_TRUE(enter());
  ASSERT_TRUE(w.call("exit_hide_seek", {{"sessionId", "game-1"}}));
  EXPECT_TRUE(pet().ignore_cursor);
  // ...and stays what companions give back afterwards.
  ASSERT_TRUE(w.call("hide_pet_bubble"));
  EXPECT_TRUE(pet().ignore_cursor);
}

TEST_F(HideSeek, a_game_may_start_only_for_the_visible_current_pet_with_no_panel_open) {
  struct Case {
    std::function<void()> arrange;
    std::string window, id, error;
  };
  // Each row breaks one condition for starting. In the last one the shell cannot say whether the
  // panel is visible, and that counts as open.
  const std::vector<Case> cases = {
      {[] {}, "pet-menu", "game", "invalid hide-seek request"},
      {[] {}, "pet", "", "invalid hide-seek request"},
      {[&] {
         w.set_preferences({{"petVisible", false}});
       },
       "pet", "game", "stale hide-seek pet selection"},
      {[&] { window_state(w.app()).selection_revision++; }, "pet", "game", "stale hide-seek pet selection"},
      {[&] { (void)w.shell().show("control-panel"); }, "pet", "game", "panel opened during hide-seek startup"},
      {[&] { (void)w.shell().show("pet-scale"); }, "pet", "game", "panel opened during hide-seek startup"},
      {[&] { w.shell().refused.insert("is_visible control-panel"); }, "pet", "game",
       "panel opened during hide-seek startup"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto result = enter(c.id, c.window);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), Json(c.error));
    EXPECT_FALSE(window_state(w.app()).session);
    // Undo for the next case.
    w.set_preferences({{"petVisible", true}});
    // One row raised the revision by one, so it is set back to the number enter() sends.
    window_state(w.app()).selection_revision = revision;
    (void)w.shell().hide("control-panel");
    (void)w.shell().hide("pet-scale");
    w.shell().refused.clear();
  }
}

TEST_F(HideSeek, a_refused_claim_rolls_back_and_a_failed_rollback_keeps_the_session) {
  // The claim and its rollback both need to position the window, so one refusal fails both, and
  // the error joins the two messages.
  w.shell().refused.insert("position pet");
  auto first = enter();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), Json("refused; rollback failed: refused"));
  // The session stays because the window may not be back in place; the exit below uses it to try
  // the restore again.
  EXPECT_TRUE(window_state(w.app()).session);
  w.shell().refused.clear();
  ASSERT_TRUE(w.call("exit_hide_seek", {{"sessionId", "game-1"}}));
  EXPECT_FALSE(window_state(w.app()).session);

  w.shell().refused.insert("size pet");
  auto second = enter();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), Json("refused; rollback failed: refused"));
  w.shell().refused.clear();
  ASSERT_TRUE(w.call("exit_hide_seek", {{"sessionId", "game-1"}}));
  EXPECT_EQ(pet().width, 200);
}

TEST_F(HideSeek, a_refused_restore_still_asks_for_all_three_and_keeps_the_session_for_a_retry) {
  ASSERT_TRUE(enter());
  // Clears what entering recorded, so the operations checked below are the exit's own.
  w.shell().clear_operations();
  w.shell().refused.insert("size pet");
  EXPECT_EQ(w.error_of("exit_hide_seek", {{"sessionId", "game-1"}}), "refused");
  const auto ops = w.shell().operations();
  // The refused size must not stop the position and cursor requests, or a single failure would
  // leave more of the window unrestored.
  for (const char* op : {"size pet", "position pet", "ignore_cursor pet"})
    EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
  EXPECT_TRUE(window_state(w.app()).session);
  w.shell().refused.clear();
  ASSERT_TRUE(w.call("exit_hide_seek", {{"sessionId", "game-1"}}));
  EXPECT_FALSE(window_state(w.app()).session);
  EXPECT_EQ(pet().width, 200);
}

// The window is restored and the cancel event sent before the navigation event, so the pages learn
// of the game's end first.
TEST_F(HideSeek, opening_the_control_panel_ends_a_game_first) {
  ASSERT_TRUE(enter());
  ASSERT_TRUE(w.call("open_control_panel_window", {{"tab", "care"}}, "pet-menu"));
  EXPECT_FALSE(window_state(w.app()).session);
  EXPECT_EQ(pet().width, 200);
  EXPECT_TRUE(w.shell().window("control-panel")->visible);
  auto names = w.event_names();
  auto cancel = std::find(names.begin(), names.end(), "hide-seek-cancel");
  auto nav = std::find(names.begin(), names.end(), "control-panel-navigation");
  ASSERT_NE(cancel, names.end());
  EXPECT_LT(cancel, nav);
  // With the panel open a new game cannot start.
  EXPECT_EQ(enter("game-2").error(), Json("panel opened during hide-seek startup"));
  // A game already over is fine to exit.
  EXPECT_TRUE(w.call("exit_hide_seek", {{"sessionId", "game-1"}}));
}

// A reloaded page no longer knows its session id, so runtime_ready ends the session without one.
// Resizing the pet then works again.
TEST_F(HideSeek, a_reloaded_pet_view_takes_a_leftover_session_back) {
  ASSERT_TRUE(enter());
  ASSERT_TRUE(w.call("runtime_ready"));
  EXPECT_FALSE(window_state(w.app()).session);
  EXPECT_EQ(pet().width, 200);
  EXPECT_TRUE(w.call("set_pet_window_size", {{"width", 240}, {"height", 240}}));
}

TEST_F(HideSeek, exit_only_from_the_pet_window) {
  // The pet window may exit with an unknown id, so the error here comes from the calling window
  // alone.
  EXPECT_EQ(w.error_of("exit_hide_seek", {{"sessionId", "x"}}, "pet-menu"), "pet window required");
}

}  // namespace
}  // namespace quillow::window::testing
