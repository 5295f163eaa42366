/*
 * Drives the windows that accompany the pet (menu, scale panel, speech bubble) through named
 * commands, then reads the result from the recording shell and the recorded events. Each test
 * starts with a 200 x 200 pet window at (500, 400); an anchor passed to a command is relative to
 * that window, so expected positions come from the two added together. The menu and the bubble
 * open in two steps: one command places the menu or stores the message, and a later one makes the
 * window visible. A call that names no window is made as the pet window.
 */
#include "window_test_support.h"

#include <functional>

namespace quillow::window::testing {
namespace {

class Companions : public ::testing::Test {
 protected:
  void SetUp() override { w.place("pet", 500, 400, 200, 200); }
  WindowApp w;
};

// The anchor starts 50 px inside a window at (500, 400), so the sprite spans 550..650 across and
// 450..550 down. The menu goes to its right and is centred on its middle: 500 - 294 / 2 = 353.
TEST_F(Companions, the_menu_is_placed_beside_the_sprite_and_told_its_side) {
  ASSERT_TRUE(w.call("show_pet_menu", {{"anchor", {50, 50, 100, 100}}, {"actionCount", nullptr}}));
  auto menu = *w.shell().window("pet-menu");
  EXPECT_EQ(menu.position.x, 662);  // sprite right edge 650 + 12
  EXPECT_EQ(menu.position.y, 353);
  EXPECT_EQ(menu.width, 448);
  // A null actionCount gives the same height as eight clips.
  EXPECT_EQ(menu.height, 294);
  EXPECT_FALSE(menu.visible) << "the page reveals it once sized";
  EXPECT_FALSE(menu.shadow);
  auto open = w.events_named("pet-menu-open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].payload, (Json{{"submenuOnLeft", false}}));

  // Re-placed from the stored anchor.
  ASSERT_TRUE(w.call("resize_pet_menu", {{"actionCount", 5}, {"hideSeekVisible", true}}, "pet-menu"));
  // The hide-and-seek entry adds 30 px to the 269 that five clips take without it.
  EXPECT_EQ(w.shell().window("pet-menu")->height, 299);
  ASSERT_TRUE(w.call("reveal_pet_menu", Json::object(), "pet-menu"));
  EXPECT_TRUE(w.shell().window("pet-menu")->visible);
  EXPECT_TRUE(w.shell().window("pet-menu")->always_on_top);
  ASSERT_TRUE(w.call("set_pet_menu_cursor_passthrough", {{"enabled", true}}, "pet-menu"));
  EXPECT_TRUE(w.shell().window("pet-menu")->ignore_cursor);
  ASSERT_TRUE(w.call("hide_pet_menu", Json::object(), "pet-menu"));
  EXPECT_FALSE(w.shell().window("pet-menu")->visible);
  // Hiding also ends the cursor passthrough switched on above.
  EXPECT_FALSE(w.shell().window("pet-menu")->ignore_cursor);
}

// Escape hides the menu while the menu page is still sizing it: its reveal, arriving
// after the hide, must not bring the menu back; the next opening shows it again.
TEST_F(Companions, a_menu_hidden_before_its_reveal_stays_hidden_until_opened_again) {
  const Json open{{"anchor", {50, 50, 100, 100}}, {"actionCount", 3}};
  // Each way of hiding is a callable, so both run through the same sequence. A failed ASSERT
  // inside one leaves only that lambda, not the test.
  struct Case {
    const char* hidden_by;
    std::function<void()> hide;
  };
  const Case cases[] = {
      {"the pet page's Escape", [&] { ASSERT_TRUE(w.call("hide_pet_menu")); }},
      {"a drag",
       [&] {
         ASSERT_TRUE(w.call("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hidden_by);
    ASSERT_TRUE(w.call("show_pet_menu", open));
    c.hide();
    // The late page commands still succeed; only their effect on visibility is withheld, so the
    // page sees no error for having lost the race.
    ASSERT_TRUE(w.call("resize_pet_menu", {{"actionCount", 3}, {"hideSeekVisible", false}}, "pet-menu"));
    ASSERT_TRUE(w.call("reveal_pet_menu", Json::object(), "pet-menu"));
    EXPECT_FALSE(w.shell().window("pet-menu")->visible);
    (void)w.call("end_pet_drag", {{"anchor", {0, 0, 1, 1}}});
    // Only the drag case has a drag to end, so the result of end_pet_drag is discarded. A fresh
    // show must then let a reveal through again.
    ASSERT_TRUE(w.call("show_pet_menu", open));
    ASSERT_TRUE(w.call("reveal_pet_menu", Json::object(), "pet-menu"));
    EXPECT_TRUE(w.shell().window("pet-menu")->visible);
    ASSERT_TRUE(w.call("hide_pet_menu", Json::object(), "pet-menu"));
  }
}

TEST_F(Companions, the_scale_panel_goes_under_the_sprite_or_above_it_near_the_bottom) {
  ASSERT_TRUE(w.call("show_scale_panel", Json::object(), "pet-menu"));
  auto panel = *w.shell().window("pet-scale");
  // Centred under the pet window: its middle is at 600 and half the panel is 130, giving 470. The
  // top is 16 px below the window's bottom edge at 600.
  EXPECT_EQ(panel.position.x, 470);  // whole pet window: no anchor stored yet
  EXPECT_EQ(panel.position.y, 616);
  EXPECT_TRUE(panel.visible);
  // Opening the panel also cancels hide-and-seek, and the cancel goes out before the panel's own
  // event.
  EXPECT_EQ(w.event_names(), (std::vector<std::string>{"hide-seek-cancel", "scale-panel-open"}));

  w.place("pet", 500, 800, 200, 200);
  ASSERT_TRUE(w.call("show_scale_panel", Json::object(), "pet-menu"));
  // The pet now ends at 1000, too low for the panel beneath it. It moves above instead: 800 - 16 -
  // 44 = 740.
  EXPECT_EQ(w.shell().window("pet-scale")->position.y, 740);
  ASSERT_TRUE(w.call("hide_scale_panel", Json::object(), "pet-scale"));
  EXPECT_FALSE(w.shell().window("pet-scale")->visible);
}

TEST_F(Companions, the_bubble_speaks_after_the_page_measured_it) {
  // Fitting without a message succeeds with a null result rather than an error, and the bubble
  // stays hidden.
  EXPECT_EQ(w.call("fit_pet_bubble", {{"width", 100}, {"height", 40}}), CommandResult(nullptr));
  EXPECT_FALSE(w.shell().window("pet-bubble")->visible) << "nothing to fit before a message";
  const Json message{{"id", "m1"}, {"text", "Hello"}};
  ASSERT_TRUE(w.call("show_pet_bubble", {{"anchor", {50, 50, 100, 100}}, {"message", message}}));
  // The message can be read back before the bubble is visible, so its page can lay out the text
  // and send the measured size.
  EXPECT_EQ(w.call("get_pet_bubble_message", Json::object(), "pet-bubble"), CommandResult(message));
  ASSERT_TRUE(w.call("fit_pet_bubble", {{"width", 120}, {"height", 40}}, "pet-bubble"));
  auto bubble = *w.shell().window("pet-bubble");
  EXPECT_TRUE(bubble.visible);
  // Centred over the sprite, whose middle is at 600: 600 - 120 / 2 = 540. The measured height sets
  // the top: 450 - 2 - 40 = 408.
  EXPECT_EQ(bubble.position.x, 540);
  EXPECT_EQ(bubble.position.y, 408);  // 2 px above the sprite's top at 450
  ASSERT_TRUE(w.call("hide_pet_bubble", Json::object(), "pet-bubble"));
  EXPECT_FALSE(w.shell().window("pet-bubble")->visible);
  // Hiding drops the stored message too, so a later read gets null.
  EXPECT_EQ(w.call("get_pet_bubble_message"), CommandResult(nullptr));
  ASSERT_TRUE(w.call("hide_pet_bubble", Json::object(), "pet-bubble"));
  EXPECT_EQ(w.events_named("pet-bubble-hidden").size(), 2u) << "hiding twice still announces it";
}

// Commands that open or start something fail with the gate text. Hiding, revealing and resizing
// still succeed, so a companion already open when the update becomes required can be put away.
TEST_F(Companions, while_an_update_is_required_nothing_opens_but_everything_closes) {
  w.require_update();
  const std::string gate = "Quillow must be updated before you can use this feature.";
  EXPECT_EQ(w.error_of("show_pet_menu", {{"anchor", {0, 0, 1, 1}}}), gate);
  EXPECT_EQ(w.error_of("show_pet_bubble", {{"anchor", {0, 0, 1, 1}}, {"message", {{"id", "a"}, {"text", "b"}}}}), gate);
  EXPECT_EQ(w.error_of("show_scale_panel"), gate);
  EXPECT_EQ(w.error_of("begin_hide_seek"), gate);
  EXPECT_EQ(w.error_of("play_pet_action", {{"clipKey", "tease"}, {"petId", kPetA}, {"selectionRevision", 0}}), gate);
  EXPECT_EQ(w.error_of("search_web", {{"query", "x"}, {"engine", ""}}), gate);
  for (const char* command : {"hide_pet_menu", "hide_pet_bubble", "hide_scale_panel", "reveal_pet_menu"})
    EXPECT_TRUE(w.call(command)) << command;
  EXPECT_TRUE(w.call("resize_pet_menu", {{"actionCount", 3}}));
}

TEST_F(Companions, play_requests_act_only_for_the_current_selection) {
  w.reveal(kPetA);
  ASSERT_TRUE(w.shell().show("pet-menu"));
  struct Case {
    Json args;
    std::string error;
  };
  // Both fields of the first row are blank, which fixes the order of the checks: clipKey comes
  // before petId. The last two rows show that the pet and the revision must both match the current
  // selection.
  const std::vector<Case> refused = {
      {{{"clipKey", " "}, {"petId", " "}, {"selectionRevision", 0}}, "clipKey required"},
      {{{"clipKey", "tease"}, {"petId", ""}, {"selectionRevision", 0}}, "petId required"},
      {{{"clipKey", "tease"}, {"petId", kPetA}, {"selectionRevision", 3}}, "pet selection changed"},
      {{{"clipKey", "tease"}, {"petId", kPetB}, {"selectionRevision", 0}}, "pet selection changed"},
  };
  for (const auto& c : refused) EXPECT_EQ(w.error_of("play_pet_action", c.args, "pet-menu"), c.error) << c.args;
  EXPECT_TRUE(w.shell().window("pet-menu")->visible) << "a refused request leaves the menu open";
  // Tabs and spaces around clipKey and petId are trimmed before the comparison, and the event
  // carries the trimmed values. An accepted request closes the menu.
  ASSERT_TRUE(w.call("play_pet_action",
                     {{"clipKey", " sit_idle\t"}, {"petId", std::string(" ") + kPetA}, {"selectionRevision", 0}},
                     "pet-menu"));
  EXPECT_FALSE(w.shell().window("pet-menu")->visible);
  auto play = w.events_named("pet-action-play");
  ASSERT_EQ(play.size(), 1u);
  EXPECT_EQ(play[0].payload.dump(),
            R"({"clipKey":"sit_idle","petId":")" + std::string(kPetA) + R"(","selectionRevision":0})");
}

}  // namespace
}  // namespace quillow::window::testing
