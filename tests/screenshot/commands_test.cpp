/*
 * Runs the screenshot commands directly, without a router, against a test shell and the session
 * state held by the app. The tests plant captures in that state or call a command, then look at
 * window visibility and geometry, at the pending and pinned captures, and at the events sent. A
 * capture is pending under the session number it was stored with; pinning drops it and fills a
 * separate pinned slot.
 */
#include <screenshot/commands.h>

#include <config/app_config.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillow::screenshot {
namespace {

using testing::TestApp;

struct PinFixture : ::testing::Test {
  TestApp t;
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // these windows unchecked.
    for (const auto& record : config::window_records()) ASSERT_TRUE(t.shell.create_window(record));
  }
  ScreenshotState& state() { return screenshot_state(*t.app); }
};

TEST_F(PinFixture, PayloadGoesOnlyToItsOwnWindow) {
  auto s = *state().try_open();
  state().store_pending(s, {"data:image/png;base64,AAAA", 1});
  state().store_pinned({"data:image/png;base64,BBBB", 2});
  EXPECT_EQ(get_screenshot_payload(*t.app, "screenshot")->image_data_url, "data:image/png;base64,AAAA");
  // Fetching does not use the payload up, so a second read finds the same image.
  EXPECT_EQ(get_screenshot_payload(*t.app, "screenshot")->image_data_url, "data:image/png;base64,AAAA");
  EXPECT_EQ(get_screenshot_payload(*t.app, "screenshot-pin")->scale_factor, 2);
  EXPECT_FALSE(get_screenshot_payload(*t.app, "main").has_value());
}

TEST_F(PinFixture, OnlyTheEditorSignalsReadiness) {
  auto refused = screenshot_ready(*t.app, "screenshot-pin");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Only the screenshot overlay may signal readiness.");
  EXPECT_FALSE(t.shell.window("screenshot")->visible);
  ASSERT_TRUE(screenshot_ready(*t.app, "screenshot"));
  EXPECT_TRUE(t.shell.window("screenshot")->visible);
  EXPECT_TRUE(t.shell.window("screenshot")->always_on_top);
}

TEST_F(PinFixture, PinPlacesTheWindowAndSendsTheImageToItAlone) {
  ASSERT_TRUE(t.shell.set_position("screenshot", {1920, 0}));
  ASSERT_TRUE(t.shell.set_logical_size("screenshot", 1920, 1080));
  auto s = *state().try_open();
  state().store_pending(s, {"data:image/png;base64,AAAA", 1});
  ASSERT_TRUE(
      open_screenshot_pin(*t.app, "screenshot", "data:image/png;base64,CCCC", PixelRect{100, 50, 1800, 500}, "en", s));
  auto pin = *t.shell.window("screenshot-pin");
  EXPECT_TRUE(pin.visible);
  // The 1800 wide selection exceeds 80% of the 1920 wide editor, so the width is cut to 1536 and
  // the height shrinks by the same factor, 500 * 1536 / 1800, about 426.7.
  EXPECT_DOUBLE_EQ(pin.width, 1536);
  EXPECT_NEAR(pin.height, 500 * 0.8 * 1920 / 1800, 1e-9);
  // The editor's origin plus the selection's: 1920 + 100 across, 0 + 50 down.
  EXPECT_EQ(pin.position.x, 2020);
  EXPECT_EQ(pin.position.y, 50);
  EXPECT_FALSE(state().pending().has_value());
  EXPECT_EQ(state().pinned()->image_data_url, "data:image/png;base64,CCCC");
  auto events = t.shell.events();
  auto sent = std::ranges::find_if(events, [](const auto& e) { return e.name == "screenshot-pin-payload"; });
  ASSERT_NE(sent, events.end());
  EXPECT_EQ(sent->target, "screenshot-pin");
  EXPECT_EQ(sent->payload["imageDataUrl"], "data:image/png;base64,CCCC");
}

TEST_F(PinFixture, PinRefusesWhatIsNotAPngDataUrl) {
  for (const char* url : {"data:image/jpeg;base64,AAAA", "javascript:alert(1)", ""}) {
    auto r = open_screenshot_pin(*t.app, "screenshot", url, std::nullopt, "en", 0);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), "Invalid screenshot data.");
  }
  EXPECT_FALSE(state().pinned().has_value());
  EXPECT_FALSE(t.shell.window("screenshot-pin")->visible);
}

TEST_F(PinFixture, CloseHidesAndEmpties) {
  ASSERT_TRUE(close_pinned_screenshot(*t.app));  // nothing pinned
  // The prefix with no data behind it is accepted, so pinning does not insist on a readable
  // picture.
  ASSERT_TRUE(open_screenshot_pin(*t.app, "screenshot", "data:image/png;base64,", std::nullopt, "en", 0));
  EXPECT_TRUE(t.shell.window("screenshot-pin")->visible);
  ASSERT_TRUE(close_pinned_screenshot(*t.app));
  EXPECT_FALSE(t.shell.window("screenshot-pin")->visible);
  EXPECT_FALSE(state().pinned().has_value());
}

}  // namespace
}  // namespace quillow::screenshot
