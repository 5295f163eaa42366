/*
 * Tests the tray menu in two parts: tray_menu_items as a plain function from visibility and locale
 * to labels and ids, then clicks on a tray that setup_application has installed. A click goes by
 * item id to a handler that changes windows, relabels the menu or sends events to the views, and
 * the tests read these effects from the shell.
 */
#include <app/tray.h>

#include <app/setup.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillow {
namespace {

std::vector<std::string> texts(const std::vector<TrayItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

TEST(TrayMenu, four_items_in_order_in_the_locale_language) {
  struct Case {
    TrayState state;
    std::vector<std::string> texts;
  };
  // The language part picks the translation, so de-CH gives German; an empty or untranslated
  // locale falls back to English. The flag chooses between Hide and Show.
  const std::vector<Case> cases = {
      {{true, "de-CH"}, {"Bedienfeld", "Haustier ausblenden", "Position zurücksetzen", "Beenden"}},
      {{true, "ja"}, {"コントロールパネル", "ペットを隠す", "位置をリセット", "終了"}},
      {{false, ""}, {"Control Panel", "Show Pet", "Reset position", "Quit"}},
      {{true, "sv-SE"}, {"Control Panel", "Hide Pet", "Reset position", "Quit"}},
  };
  for (const auto& c : cases) {
    auto items = tray_menu_items(c.state);
    EXPECT_EQ(texts(items), c.texts) << c.state.locale;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "control_panel");
    EXPECT_EQ(items[1].id, "toggle_pet");
    EXPECT_EQ(items[2].id, "reset");
    EXPECT_EQ(items[3].id, "quit");
  }
}

class TrayEvents : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setup_application(*t.app)); }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : t.shell.events()) names.push_back(e.name);
    return names;
  }
  testing::TestApp t;
};

TEST_F(TrayEvents, control_panel_item_shows_the_panel) {
  // Setup leaves the panel visible, so it is hidden first; otherwise the check would pass without
  // the click.
  ASSERT_TRUE(t.shell.hide("control-panel"));
  t.shell.click_tray_item("control_panel");
  EXPECT_TRUE(t.shell.window("control-panel")->visible);
}

TEST_F(TrayEvents, reset_broadcasts_to_the_pet_view_and_unknown_ids_do_nothing) {
  t.shell.click_tray_item("reset");
  // This is the window's label with a hyphen, not the item id control_panel, so it counts as
  // unknown.
  t.shell.click_tray_item("control-panel");
  t.shell.click_tray_item("");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-reset-position"}));
}

TEST_F(TrayEvents, toggle_hides_and_shows_the_pet_and_relabels_the_menu) {
  ASSERT_TRUE(t.shell.show("pet"));
  ASSERT_TRUE(t.shell.show("pet-bubble"));
  t.shell.click_tray_item("toggle_pet");
  EXPECT_FALSE(t.shell.window("pet")->visible);
  EXPECT_FALSE(t.shell.window("pet-bubble")->visible);
  EXPECT_EQ(t.shell.tray_menu()[1].text, "Show Pet");
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"prefs-updated", "pet-bubble-hidden", "pet-user-visibility-changed"}));
  // The last event, pet-user-visibility-changed, carries the new visibility.
  EXPECT_EQ(t.shell.events().back().payload, false);

  // A left click on the icon turns a hidden pet visible again; the window
  // itself waits until a pet view has reported a frame ready to show.
  t.shell.click_tray_icon(TrayClick::right_up);
  EXPECT_EQ(t.shell.tray_menu()[1].text, "Show Pet");
  t.shell.click_tray_icon(TrayClick::left_up);
  EXPECT_FALSE(t.shell.window("pet")->visible);
  // The label follows the visibility the user chose, not that of the window, which is still
  // hidden.
  EXPECT_EQ(t.shell.tray_menu()[1].text, "Hide Pet");
}

TEST_F(TrayEvents, quit_asks_the_pet_view_and_exits_by_itself_when_nobody_answers) {
  t.shell.click_tray_item("quit");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-exit-request"}));
  EXPECT_FALSE(t.shell.exit_code());
  // Waits for 100 rounds of 100 ms, about 10 seconds, and ends early once an exit code appears.
  for (int i = 0; i < 100 && !t.shell.exit_code(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(t.shell.exit_code(), 0);
  EXPECT_NE(t.log_text().find("[native] pet-exit-timeout"), std::string::npos);
}

}  // namespace
}  // namespace quillow
