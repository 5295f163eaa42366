// Updates as a developer tries them: the program's update check reads the
// stand-in's development manifest, the header offers the update it names,
// and the rehearsed run and forced update play out in the control panel. A
// program started by the update launcher tells it once it is up.
#include "running_app.h"

#include "standin_service.h"

#include <gtest/gtest.h>

namespace quillow::testing {
namespace {

constexpr const char* kPanel = "/pets";

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : r.error(); }

TEST(UpdateRehearsal, the_stand_ins_development_manifest_drives_the_update_views) {
  auto service = StandInService::start(
      Json::parse(R"({"users":[],"signIn":{"autoApprove":false,"user":""},"refresh":{},"rules":[]})"));
  ASSERT_TRUE(service) << service.error();
  StandInService& standin = **service;
  auto environment = standin.program_environment();
  const auto ready_file =
      fs::temp_directory_path() / ("quillow-update-ready-" + std::to_string(std::random_device{}()));
  environment["QUILLOW_UPDATE_READY_FILE"] = ready_file.string();
  auto started = RunningApp::start({.tray_host = false, .own_display = true, .environment = environment});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  ASSERT_TRUE(app.wait_until_loaded({kPanel})) << app.output();
  EXPECT_TRUE(eventually([&] { return fs::exists(ready_file); }, 30s, 250ms)) << "the launcher never hears it is up";
  std::error_code ec;
  fs::remove(ready_file, ec);

  auto state = [&]() -> Json {
    auto r = app.invoke(kPanel, "get_app_update_state");
    return r && (*r)["ok"] == true ? (*r)["value"] : Json();
  };
  auto shown = [&](const std::string& selector) {
    auto r = app.evaluate(kPanel, "!!document.querySelector(" + Json(selector).dump() + ")", 2s);
    return r && *r == true;
  };
  auto click = [&](const std::string& selector) {
    auto r = app.evaluate(kPanel, "(() => { const b = document.querySelector(" + Json(selector).dump() +
                                      "); if (!b || b.disabled) return false; b.click(); return true; })()");
    return r && *r == true;
  };

  // The start-up check asks the stand-in, which offers this build's own version.
  ASSERT_TRUE(eventually([&] { return state()["status"] == "upToDate"; }, 30s, 250ms)) << state().dump() << "\n"
                                                                                       << app.output();
  EXPECT_FALSE(standin.requests_to("/api/desktop/check-updates").empty());
  EXPECT_FALSE(shown(".control-panel-header-update-btn"));

  // A newer version offered: the header's button runs the rehearsal to its end.
  ASSERT_TRUE(standin.control("/__standin/dev-update-manifest", {{"version", "2.5.0"}}));
  auto checked = app.invoke(kPanel, "check_app_update");
  ASSERT_TRUE(checked && (*checked)["ok"] == true) << describe(checked);
  EXPECT_EQ((*checked)["value"]["status"], "available");
  EXPECT_EQ((*checked)["value"]["version"], "2.5.0");
  EXPECT_EQ((*checked)["value"]["devSimulation"], true);
  ASSERT_TRUE(eventually([&] { return click(".control-panel-header-update-btn"); }, 10s, 250ms)) << state().dump();
  ASSERT_TRUE(eventually([&] { return state()["devSimulationComplete"] == true; }, 20s, 250ms)) << state().dump();
  EXPECT_EQ(state()["status"], "upToDate");
  EXPECT_EQ(state()["releaseNotes"], "Simulation complete. A real update would restart Quillow now.");
  EXPECT_EQ(app.exit_code(), std::nullopt) << "a rehearsal never ends the program";
  // The header, where the rehearsal was started, says what a real update would do.
  auto text_of = [&](const std::string& selector) {
    auto r = app.evaluate(kPanel, "document.querySelector(" + Json(selector).dump() + ")?.textContent ?? ''", 2s);
    return r && r->is_string() ? r->get<std::string>() : std::string();
  };
  EXPECT_TRUE(eventually(
      [&] {
        return text_of(".control-panel-header-updates output") ==
               "Simulation complete. A real update would restart Quillow now.";
      },
      10s, 250ms))
      << text_of(".control-panel-header-updates");

  // A minimum above the running version: the forced-update overlay, which
  // the rehearsal lets the developer close.
  ASSERT_TRUE(
      standin.control("/__standin/dev-update-manifest", {{"version", "2.5.0"}, {"minimumSupportedVersion", "2.5.0"}}));
  checked = app.invoke(kPanel, "check_app_update");
  ASSERT_TRUE(checked && (*checked)["ok"] == true) << describe(checked);
  EXPECT_EQ((*checked)["value"]["updateRequired"], true);
  ASSERT_TRUE(eventually([&] { return shown(".control-panel-forced-update-overlay"); }, 10s, 250ms));
  auto banner = app.evaluate(kPanel, "document.querySelector('.control-panel-forced-update-overlay').textContent");
  ASSERT_TRUE(banner) << banner.error();
  EXPECT_NE(banner->get<std::string>().find("Development simulation"), std::string::npos) << banner->dump();
  ASSERT_TRUE(click(".forced-update-page__ghost"));
  EXPECT_TRUE(eventually([&] { return !shown(".control-panel-forced-update-overlay"); }, 10s, 250ms));
  EXPECT_EQ(state()["status"], "idle");
  EXPECT_EQ(state()["updateRequired"], false);

  // The development server gone: the general tab's hint names the origin the
  // program is configured with, not the default one.
  ASSERT_TRUE(standin.control(
      "/__standin/rules", {{"method", "GET"}, {"path", "/api/desktop/check-updates"}, {"status", 404}, {"times", 1}}));
  ASSERT_TRUE(app.evaluate(kPanel, "location.hash = '#/general', true"));
  ASSERT_TRUE(eventually([&] { return click(".control-panel-updates-check"); }, 10s, 250ms));
  const std::string hint = "Start it on " + standin.http_base() + ", then check again.";
  EXPECT_TRUE(eventually([&] { return text_of(".control-panel-error").find(hint) != std::string::npos; }, 10s, 250ms))
      << text_of(".control-panel-error") << "\n"
      << state().dump();
}

}  // namespace
}  // namespace quillow::testing
