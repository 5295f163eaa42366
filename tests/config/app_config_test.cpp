/*
 * Pins the window table and the updater endpoint list that the config code hands out. The first
 * test walks the records by position against an expected label list, deriving most flags from the
 * label, then checks lookup by label. The second looks at the endpoint count and the path's end.
 */
#include <config/app_config.h>

#include <gtest/gtest.h>

namespace quillow::config {
namespace {

TEST(AppConfig, seven_windows_in_setup_order_and_only_the_control_panel_visible) {
  const auto& records = window_records();
  const std::vector<std::string_view> labels = {"pet",        "control-panel", "pet-menu",      "pet-scale",
                                                "pet-bubble", "screenshot",    "screenshot-pin"};
  // Stops the test on a count mismatch, since the loop indexes records by the label list's length.
  ASSERT_EQ(records.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.label, labels[i]);
    EXPECT_TRUE(r.url.starts_with("index.html#/")) << r.label;
    EXPECT_EQ(r.visible, r.label == "control-panel") << r.label;
    EXPECT_FALSE(r.create);
    EXPECT_FALSE(r.resizable);
    // Only the control panel is an ordinary window.
    bool tool = r.label != "control-panel";
    EXPECT_EQ(r.decorations, !tool) << r.label;
    EXPECT_EQ(r.always_on_top, tool) << r.label;
    EXPECT_EQ(r.skip_taskbar, tool) << r.label;
    // The screenshot window is the one tool window that stays opaque; screenshot-pin is
    // transparent like the others.
    EXPECT_EQ(r.transparent, tool && r.label != "screenshot") << r.label;
  }
  const auto* panel = find_window_record("control-panel");
  // An unknown label gives a null pointer, so the lookup is checked before its fields are read.
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->width, 996);
  EXPECT_EQ(panel->height, 728);
  // The minimum width equals the width, and the maximum height equals the height.
  EXPECT_EQ(panel->min_width, 996);
  EXPECT_EQ(panel->max_height, 728);
  EXPECT_FALSE(panel->maximizable);
  EXPECT_FALSE(find_window_record("pet-bubble")->focus);
  EXPECT_EQ(find_window_record("nope"), nullptr);
}

TEST(AppConfig, updater_has_one_endpoint_on_the_download_host) {
  auto endpoints = updater_endpoints();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_TRUE(endpoints[0].ends_with("/download/desktop/latest.json"));
}

}  // namespace
}  // namespace quillow::config
