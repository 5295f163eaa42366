#include <app/setup.h>

#include <app_updater/app_updater.h>
#include <core/router.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quillow {
namespace {

TEST(Setup, builds_the_seven_windows_in_order_with_only_the_control_panel_shown) {
  testing::TestApp t;
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_EQ(t.shell.window_order(),
            (std::vector<std::string>{"pet", "control-panel", "pet-menu", "pet-scale", "pet-bubble", "screenshot",
                                      "screenshot-pin"}));
  for (const auto& label : t.shell.window_order()) {
    EXPECT_EQ(t.shell.window(label)->visible, label == "control-panel") << label;
  }
  EXPECT_TRUE(t.shell.has_tray("quillow-main"));
  EXPECT_NE(t.log_text().find(" [native] zonel-setup-enter\n"), std::string::npos);
}

TEST(Setup, first_window_that_fails_is_named_and_later_ones_are_not_built) {
  testing::TestApp t;
  t.shell.failing_windows = {"pet-menu", "screenshot"};
  auto result = setup_application(*t.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window pet-menu creation failed: window creation refused");
  EXPECT_EQ(t.shell.window_order(), (std::vector<std::string>{"pet", "control-panel"}));
}

TEST(Setup, no_tray_host_is_logged_and_setup_goes_on) {
  testing::TestApp t;
  t.shell.tray_available = false;
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_NE(t.log_text().find("[native] tray-unavailable"), std::string::npos);
}

TEST(Setup, process_start_line_names_version_platform_and_executable) {
  auto line = process_start_line();
  EXPECT_TRUE(line.starts_with("[native] process-start version=2.4.6 os=linux arch=x86_64 exe=/")) << line;
  EXPECT_NE(line.find("quillow_startup_tests"), std::string::npos);
}

TEST(Setup, unknown_commands_are_refused_by_name) {
  testing::TestApp t;
  Router router;
  register_commands(router);
  std::optional<CommandResult> answer;
  router.dispatch(*t.app, {"Select_Pet", Json::object(), false, "pet", [&](CommandResult r) { answer = r; }});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "Command Select_Pet not found");
}

}  // namespace
}  // namespace quillow

namespace quillow {
namespace {

TEST(Setup, empties_the_update_cache_and_registers_an_idle_updater) {
  testing::TestApp t;
  auto updates = t.dir.path() / "local" / "com.quillow.desktop" / "updates";
  std::filesystem::create_directories(updates);
  std::ofstream(updates / "quillow-2.4.5.bin") << "stale";
  ASSERT_TRUE(setup_application(*t.app));
  EXPECT_TRUE(std::filesystem::is_directory(updates));
  EXPECT_TRUE(std::filesystem::is_empty(updates));
  auto updater = app_updater::app_updater_state(*t.app);
  ASSERT_TRUE(updater);
  Json state = updater->state();
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(state["currentVersion"], "2.4.6");
  EXPECT_FALSE(app_updater::update_required(*t.app));
}

}  // namespace
}  // namespace quillow

namespace quillow {
namespace {

TEST(Setup, pet_window_is_prepared_hidden_transparent_and_receiving_input) {
  testing::TestApp t;
  ASSERT_TRUE(setup_application(*t.app));
  auto pet = t.shell.window("pet");
  ASSERT_TRUE(pet);
  EXPECT_FALSE(pet->visible);
  EXPECT_FALSE(pet->shadow);
  EXPECT_FALSE(pet->ignore_cursor);
  ASSERT_TRUE(pet->window_color && pet->webview_color);
  EXPECT_EQ(pet->window_color->a, 0);
  EXPECT_EQ(pet->webview_color->a, 0);
  auto panel = t.shell.window("control-panel");
  EXPECT_EQ(panel->title, "");
  EXPECT_EQ(panel->webview_color->r, 245);
  EXPECT_EQ(t.shell.window("pet-bubble")->webview_color->a, 0);
  EXPECT_FALSE(t.shell.window("pet-menu")->webview_color);

  // Setup's own lines come in order: enter, then the pet window.
  std::string log = t.log_text();
  auto enter = log.find("[native] zonel-setup-enter");
  auto prepared = log.find("[native] pet-window-prepared prepare=Ok(()) hit_test=Ok(())");
  ASSERT_NE(prepared, std::string::npos) << log;
  EXPECT_LT(enter, prepared);
}

TEST(Setup, debug_forms_of_results) {
  EXPECT_EQ(debug_form(Result<>{}), "Ok(())");
  EXPECT_EQ(debug_form(std::unexpected(std::string("say \"no\"\\\n"))), "Err(\"say \\\"no\\\"\\\\\\n\")");
}

}  // namespace
}  // namespace quillow
