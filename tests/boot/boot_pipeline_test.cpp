#include "account_harness.h"

#include <app/boot.h>
#include <app/setup.h>
#include <app/startup_snapshot.h>

#include <auth/session_check.h>
#include <store/migrations.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

using namespace std::chrono_literals;
using platform::CredentialError;
using testing::AccountHarness;

class Boot : public ::testing::Test {
 protected:
  void SetUp() override {
    register_program_state(*h.t.app);
    // Setup opens the database first; the boot reads the active pet from it.
    h.t.app->state().manage(store::init_database(*h.t.app).value());
  }

  // Runs the pipeline and answers its startup-ready payload.
  Json boot() {
    // The events are searched without waiting, so the pipeline must have emitted startup-ready by
    // the time it returns.
    run_boot_pipeline(*h.t.app);
    for (const auto& e : h.t.shell.events()) {
      if (e.name == "startup-ready") return e.payload;
    }
    // The fatal gtest assertions need a function returning void, so the failure is only recorded
    // and the test goes on with a default Json.
    ADD_FAILURE() << "no startup-ready";
    return {};
  }
  // Keeps what follows the 8 characters of the marker and drops lines without it: a line ending in
  // " [boot] boot pipeline begin" gives "boot pipeline begin".
  std::vector<std::string> boot_lines() {
    std::vector<std::string> out;
    std::istringstream in(h.t.log_text());
    for (std::string line; std::getline(in, line);) {
      auto at = line.find(" [boot] ");
      if (at != std::string::npos) out.push_back(line.substr(at + 8));
    }
    return out;
  }

  AccountHarness h;
};

TEST_F(Boot, without_a_saved_token_nothing_is_asked_and_the_control_panel_shows) {
  auto start = std::chrono::steady_clock::now();
  auto payload = boot();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);  // the minimum start-up duration
  EXPECT_EQ(payload, Json::parse(R"({"ready":true,"pets":[],"sessionStatus":"signedOut","petListOk":false,)"
                                 R"("petListError":null,"creditsPrefetched":false,"networkTasks":[]})"));
  EXPECT_TRUE(h.standin.requests().empty());
  EXPECT_TRUE(h.t.shell.window("control-panel")->visible);
  EXPECT_EQ(boot_phase(*h.t.app), BootPhase::ready);
  // The stored snapshot must match the event, since get_pet_library_snapshot answers from the
  // stored one.
  EXPECT_EQ(Json::parse(write_startup_snapshot_json(*stored_startup_snapshot(*h.t.app))), payload);
  // Compares the whole list, so an extra, missing or reordered boot line fails here.
  EXPECT_EQ(boot_lines(), (std::vector<std::string>{"boot pipeline begin", "boot hydrate public disk hydrated=false",
                                                    "boot startup network begin", "boot startup network finished",
                                                    "present_main_ui show settings window", "boot pipeline ready"}));
}

TEST_F(Boot, a_valid_saved_token_signs_in) {
  h.store->set_bearer("tok-ada");
  auto payload = boot();
  EXPECT_EQ(payload["sessionStatus"], "signedIn");
  EXPECT_EQ(payload["networkTasks"], Json::parse(R"([{"id":"session","ok":true}])"));
  EXPECT_EQ(h.state().user->id, "user-ada");
  EXPECT_EQ(h.standin.requests_to("/api/auth/get-session").size(), 1u);
}

TEST_F(Boot, a_rejected_token_signs_out_and_deletes_the_stored_bearer) {
  h.store->set_bearer("tok-revoked");
  auto payload = boot();
  EXPECT_EQ(payload["sessionStatus"], "signedOut");
  // A refused token still counts as ok: the task entry says that the check came to an end, while
  // sessionStatus holds the verdict.
  EXPECT_EQ(payload["networkTasks"], Json::parse(R"([{"id":"session","ok":true}])"));
  // Store changes may still be under way when the pipeline returns, so they are flushed before the
  // store is read.
  h.flush_store();
  EXPECT_FALSE(h.store->bearer());
  EXPECT_FALSE(h.auth->read_bearer());
}

TEST_F(Boot, an_unreachable_service_gives_the_offline_state) {
  h.t.env.set("QUILLOW_SERVICE_BASE_URL", "https://127.0.0.1:" + std::to_string(testing::unused_port()));
  h.store->set_bearer("tok-ada");
  auto payload = boot();
  EXPECT_EQ(payload["sessionStatus"], "offlinePending");
  // Finding the service unreachable also ends the check, so this is ok too and not a time-out.
  EXPECT_EQ(payload["networkTasks"], Json::parse(R"([{"id":"session","ok":true}])"));
  EXPECT_EQ(h.state(), auth::AccountState::offline_pending());
  // Unlike a refused token, an unreachable service leaves the bearer stored, so that a later
  // recheck has something to send.
  EXPECT_EQ(h.store->bearer(), "tok-ada");
}

TEST_F(Boot, a_hanging_service_ends_at_the_wall_clock) {
  h.standin.add_rule({{"path", "/api/auth/get-session"}, {"hang", 60}});
  h.store->set_bearer("tok-ada");
  // Both limits are 10 s and the check's own starts once the bearer is read:
  // with an instant read, a wake-up late by some milliseconds (a loaded
  // machine) finds both passed, and then the check's own record wins. A
  // read that takes a while keeps the wall clock well ahead.
  h.store->read_delay = 2s;
  auto start = std::chrono::steady_clock::now();
  auto payload = boot();
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The wall clock's entry takes the place of the session entry, and petListError is set along
  // with it.
  EXPECT_EQ(payload, Json::parse(R"({"ready":true,"pets":[],"sessionStatus":"signedOut","petListOk":false,)"
                                 R"("petListError":"startup wall clock exceeded","creditsPrefetched":false,)"
                                 R"("networkTasks":[{"id":"startup-wall-clock","ok":false,"timedOut":true,)"
                                 R"("error":"startup wall clock exceeded 10s"}]})"));
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 19s);  // cut by the wall clock, not by the client's 20 s time-out
  auto lines = boot_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "run_startup_network wall clock exceeded 10s"), lines.end());
  // The abandoned check never applies its answer.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.state(), auth::AccountState::signed_out());
  // The status says signed out, yet the bearer must stay readable, as the service never refused
  // it.
  EXPECT_EQ(h.auth->read_bearer(), "tok-ada");
}

// A check that outlasts its background limit too leaves the session offline
// pending, not signed out, so the recheck asks again.
TEST_F(Boot, a_check_still_unanswered_in_the_background_leaves_the_session_to_recheck) {
  // Only the first request hangs; the recheck's request gets the normal answer and can sign in.
  h.standin.add_rule({{"path", "/api/auth/get-session"}, {"hang", 60}, {"times", 1}});
  h.store->set_bearer("tok-ada");
  // No pipeline runs here, so the bearer is loaded by hand before the check that needs it.
  auth::load_saved_bearer(*h.t.app, *h.auth, std::chrono::steady_clock::now() + 10s);
  auth::finish_session_check_in_background(*h.t.app, h.auth, 1s);
  ASSERT_TRUE(testing::eventually([&] { return h.state() == auth::AccountState::offline_pending(); }, 20s));
  // Still one request: the background check gives up without asking again, and the second comes
  // from the recheck.
  EXPECT_EQ(h.standin.requests_to("/api/auth/get-session").size(), 1u);
  EXPECT_TRUE(auth::recheck_offline_session(*h.t.app, *h.auth));
  EXPECT_EQ(h.standin.requests_to("/api/auth/get-session").size(), 2u);
  EXPECT_EQ(h.state().status, auth::AccountState::Status::signed_in);
}

TEST_F(Boot, a_task_cut_by_its_own_limit_is_recorded_as_timed_out) {
  h.standin.add_rule({{"path", "/api/auth/get-session"}, {"hang", 60}});
  h.store->set_bearer("tok-ada");
  // The task limit is well below the wall clock, so it fires first: the entry keeps the id
  // "session", and pet_list_error stays unset, unlike after a wall clock cut.
  auto outcome = run_startup_network(*h.t.app, {.wall_clock = 5s, .per_task = 1s});
  EXPECT_EQ(outcome.network_tasks, (std::vector<NetworkTask>{{"session", false, true, "timed out after 1s"}}));
  EXPECT_FALSE(outcome.pet_list_error);
  EXPECT_EQ(outcome.session_status, SessionStatus::signed_out);
}

TEST_F(Boot, a_credential_store_failure_is_the_error_status_without_a_request) {
  h.store->read_error =
      CredentialError{CredentialError::Kind::unavailable, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
  auto payload = boot();
  EXPECT_EQ(payload["sessionStatus"], "error");
  // Without a readable bearer no session check is started, so there is no task to record, not even
  // a failed one.
  EXPECT_TRUE(payload["networkTasks"].empty());
  EXPECT_EQ(h.state(), auth::AccountState::error("Could not read saved sign-in from the system keychain: Cannot "
                                                 "autolaunch D-Bus without X11 $DISPLAY",
                                                 true));
  EXPECT_TRUE(h.standin.requests().empty());
}

TEST_F(Boot, start_boot_once_spawns_one_pipeline) {
  // The second call comes while the first one's pipeline is still loading and must be skipped; the
  // third, further down, finds the phase ready.
  start_boot_once(*h.t.app);
  start_boot_once(*h.t.app);
  ASSERT_TRUE(testing::eventually([&] { return stored_startup_snapshot(*h.t.app).has_value(); }));
  // A stored snapshot does not yet mean that the run is over, so the last log line is awaited too;
  // otherwise the third call could still be logged as loading.
  ASSERT_TRUE(testing::eventually([&] {
    auto lines = boot_lines();
    return !lines.empty() && lines.back() == "boot pipeline ready";
  }));
  start_boot_once(*h.t.app);
  auto lines = boot_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start_boot_once spawning pipeline"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start_boot_once skipped (loading)"), 1);
  EXPECT_EQ(lines.back(), "start_boot_once skipped (ready)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "boot pipeline begin"), 1);
}

// The pipeline still stores a snapshot here, but neither it nor the boot phase may claim to be
// ready.
TEST(BootWithoutControlPanel, the_snapshot_is_not_ready_and_the_phase_stays_loading) {
  testing::TestApp t;
  register_program_state(*t.app);
  t.app->state().manage(store::init_database(*t.app).value());
  t.app->state().manage(std::make_shared<auth::AuthController>(std::make_shared<testing::FakeCredentialStore>()));
  // Loading, as start_boot_once leaves it.
  start_boot_once(*t.app);
  ASSERT_TRUE(testing::eventually([&] { return stored_startup_snapshot(*t.app).has_value(); }));
  EXPECT_FALSE(stored_startup_snapshot(*t.app)->ready);
  EXPECT_EQ(boot_phase(*t.app), BootPhase::loading);
  // The pipeline runs in the background, so its work is joined while the app still exists.
  t.app->runtime().join();
}

}  // namespace
}  // namespace quillow
