#include "standin_process.h"

#include <app_updater/simulation.h>

#include <gtest/gtest.h>

namespace quillow::app_updater {
namespace {

using namespace quillow::testing;

class Simulation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated operations receive just the app, so the updater is registered in the app's
    // state and the fixture keeps a second handle to the same object.
    updater_ = t_.app->state().manage(std::make_shared<AppUpdater>("2.4.6", t_.app->update_gate()));
    updater_->set_hooks({.show_control_panel = [this](App&) { ++panel_shown_; }});
  }
  void answer(int status, const std::string& body) {
    // "times" 1 uses the rule up after one request, so the next case in a loop is not answered by
    // the previous one.
    standin_.add_rule({{"path", "/api/desktop/check-updates"}, {"status", status}, {"body", body}, {"times", 1}});
  }
  std::vector<std::string> origins() const { return {standin_.http_base()}; }

  TestApp t_;
  StandIn standin_;
  std::shared_ptr<AppUpdater> updater_;
  int panel_shown_ = 0;
};

TEST_F(Simulation, development_server_failures_become_the_pages_codes) {
  struct Case {
    int status;
    const char* body;
    std::string error;
  };
  // An unreachable server is named by the origin it was looked for at.
  const std::string unreachable_here = "DEV_UPDATE_WEB_UNREACHABLE: " + standin_.http_base();
  // 404 and 502 count as no server at all, while a 500 with a JSON `error` is passed on as a
  // configuration problem. In the last row the reply is well formed but contradicts itself:
  // release 2.5.0 lies below its own minimum of 3.0.0.
  for (const auto& [status, body, error] : std::initializer_list<Case>{
           {404, "{}", unreachable_here},
           {500, R"({"error":"version missing in .env"})", "DEV_UPDATE_CONFIG_INVALID: version missing in .env"},
           {502, "bad gateway", unreachable_here},
           {403, "{}", "Check updates request failed (HTTP 403 Forbidden)."},
           {200, R"({"minimumSupportedVersion":"2.5.0"})", "Check updates parse failed: missing field `version`"},
           {200, R"({"version":"2.5.0","minimumSupportedVersion":"3.0.0"})",
            "minimumSupportedVersion 3.0.0 must not be greater than release 2.5.0"},
       }) {
    answer(status, body);
    auto state = simulated_check(*t_.app, true, origins());
    ASSERT_FALSE(state) << status;
    EXPECT_EQ(state.error(), error);
    EXPECT_EQ(updater_->state().status, "error");
    EXPECT_FALSE(updater_->state().dev_simulation);
  }
  // Every origin refused: the first one is named.
  const std::string closed = "http://127.0.0.1:" + std::to_string(unused_port());
  auto unreachable = simulated_check(*t_.app, true, {closed, "http://localhost:" + std::to_string(unused_port())});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "DEV_UPDATE_WEB_UNREACHABLE: " + closed);
  // In the background a failure leaves the state idle.
  EXPECT_TRUE(simulated_check(*t_.app, false, {"http://127.0.0.1:" + std::to_string(unused_port())}));
  EXPECT_EQ(updater_->state().status, "idle");
}

TEST_F(Simulation, a_forced_update_is_rehearsed_to_its_end_without_touching_the_real_gate) {
  // The minimum 2.5.0 lies above the running 2.4.6, which makes the update a forced one.
  answer(200, R"({"version":"2.5.0","minimumSupportedVersion":"2.5.0"})");
  auto checked = simulated_check(*t_.app, true, origins());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->status, "available");
  EXPECT_TRUE(checked->update_required);
  EXPECT_TRUE(checked->dev_simulation);
  EXPECT_TRUE(updater_->simulation_gate());
  // There are two gates: the simulated one is set by now, while the one that speaks for real
  // releases has to stay open.
  EXPECT_FALSE(update_required(*t_.app));
  answer(200, R"({"version":"2.5.0","minimumSupportedVersion":"2.5.0"})");
  ASSERT_TRUE(simulated_check(*t_.app, true, origins()));
  EXPECT_EQ(panel_shown_, 1);  // once per simulated forced update

  // The run makes a check of its own, so it needs a third answer.
  answer(200, R"({"version":"2.5.0","minimumSupportedVersion":"2.5.0"})");
  auto ran = simulated_run(*t_.app, origins());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, "upToDate");
  EXPECT_TRUE(ran->dev_simulation_complete);
  EXPECT_FALSE(ran->update_required);
  EXPECT_EQ(ran->release_notes, "Simulation complete. A real update would restart Quillow now.");
  EXPECT_FALSE(updater_->simulation_gate());
  std::vector<std::string> statuses;
  for (const auto& e : t_.shell.events()) {
    // Takes a status just when it differs from the one before, so repeated progress events count
    // once.
    if (e.name == "app-update-state" && (statuses.empty() || statuses.back() != e.payload["status"])) {
      statuses.push_back(e.payload["status"]);
    }
  }
  // The two checks give the two "checking", "available" pairs. The run goes from its own
  // "checking" straight to "downloading".
  EXPECT_EQ(statuses, (std::vector<std::string>{"checking", "available", "checking", "available", "checking",
                                                "downloading", "preparingInstall", "installing", "upToDate"}));
  // A rehearsal has to leave the program running, so no exit may have been requested.
  EXPECT_FALSE(t_.shell.exit_code().has_value());
}

TEST_F(Simulation, dismissing_clears_the_simulated_state) {
  answer(200, R"({"version":"2.5.0","minimumSupportedVersion":"2.5.0"})");
  ASSERT_TRUE(simulated_check(*t_.app, true, origins()));
  auto state = dismiss_dev_update_simulation(*t_.app);
  EXPECT_EQ(state.status, "idle");
  EXPECT_FALSE(state.update_required);
  EXPECT_FALSE(state.dev_simulation);
  // Dismissal has to lift the simulated gate as well as reset the visible state.
  EXPECT_FALSE(updater_->simulation_gate());
}

}  // namespace
}  // namespace quillow::app_updater
