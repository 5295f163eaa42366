#include "lifecycle_harness.h"

#include <action_lifecycle/poller.h>
#include <action_lifecycle/teach.h>

#include <gtest/gtest.h>

#include <thread>

namespace quillow::action_lifecycle::testing {
namespace {

using quillow::testing::plain_request;

// Generation against the stand-in, with the processing road scripted: the
// fetch hands back a clip it did not make.
class StandInGeneration : public ::testing::Test {
 protected:
  // The clip is written under the other pet's folder, so a manifest exists before the first fetch.
  // The services are registered before the poller starts, so the first task it finishes already
  // meets the scripted fetch.
  StandInGeneration() : h(true) {
    h.add_pet(kPet);
    manifest = h.write_clip(kOtherPetFolder(), "tease");
    LifecycleServices services;
    services.fetch_action_source = [this](AppHandle,
                                          const LifecycleServices::WorkerInput& input) -> Result<std::string> {
      // The fetch runs while the test body goes on, so the list of fetched URLs is shared and both
      // sides take this mutex. A missing URL is recorded as "(none)" so that the call still
      // counts.
      std::lock_guard lock(mutex);
      fetched.push_back(input.source_url.value_or("(none)"));
      return manifest;
    };
    register_lifecycle_services(h.app(), std::move(services));
    start_cloud_task_poller(h.app());
  }
  static std::string kOtherPetFolder() { return kOtherPet; }

  void script(const Json& j) {
    auto r = plain_request("POST", h.standin->http_base() + "/__standin/generation", j.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Neither forces a new generation nor rekeys; tests that need those options call
  // teach_action_task themselves.
  net::ServiceResult<ActionState> teach(const std::string& key, std::optional<std::string> mode = std::nullopt) {
    return teach_action_task(h.app(), kPet, key, mode, false, false);
  }
  // Waits for a phase, waking the poller so that tests need not sit out its
  // four-second waits.
  bool reach(const std::string& key, ActionPhase phase, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The phase must match at the moment of a look. One that passes between two looks is missed,
    // so wait here for phases that last, such as ready, or generating with many running polls.
    return eventually(
        [&] {
          wake_poller(h.app());
          return h.state(kPet, key).phase == phase;
        },
        limit);
  }

  LifecycleHarness h;
  std::string manifest;
  std::mutex mutex;
  std::vector<std::string> fetched;
};

TEST_F(StandInGeneration, a_built_in_key_goes_from_teach_to_ready) {
  h.sign_in("user-ada", "tok-ada");
  // One queued answer and two running ones put at least 1 + 2 = 3 polls on the task, which is the
  // lower bound checked below.
  script({{"reset", true}, {"queuedPolls", 1}, {"runningPolls", 2}});
  auto taught = teach("tease");
  ASSERT_TRUE(taught) << net::web_api_error_message(taught.error());
  // Dispatch may have moved the attempt on before teach returns, so a later busy phase is as good
  // as user_queued.
  EXPECT_TRUE(taught->phase == ActionPhase::user_queued || is_busy(taught->phase));
  ASSERT_TRUE(reach("tease", ActionPhase::ready));

  auto starts = h.standin->requests_to("/api/desktop/action-gen");
  ASSERT_EQ(starts.size(), 1u);
  // Compared as text, which fixes the key order too. The mode reads "real" although teach was
  // given none.
  EXPECT_EQ(starts[0]["body"].get<std::string>(),
            std::string(R"({"clipKey":"tease","forceNew":false,"generationMode":"real","petId":")") + kPet + "\"}");
  EXPECT_GE(h.standin->requests_to("/api/desktop/task-poll").size(), 3u);
  EXPECT_TRUE(h.standin->requests_to("/api/desktop/catalog-actions/poll").empty());
  // The phases the page saw, in order, each once.
  std::vector<std::string> phases;
  // Several events may carry one phase, for instance when only the percent moves, so neighbours
  // that repeat are folded into one. A phase that came back later would still be listed again and
  // break the comparison.
  for (const auto& e : h.state_events()) {
    const std::string phase = e["phase"];
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"user_queued", "starting", "queued", "generating", "process_queued",
                                              "downloading", "ready"}));
  std::lock_guard lock(mutex);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].find("/media/"), std::string::npos);
  // A finished action leaves no task id in its row, so a restart finds nothing to resume.
  EXPECT_EQ(h.row(kPet, "tease")->task_id, std::nullopt);
}

TEST_F(StandInGeneration, a_catalog_key_uses_the_catalog_endpoints) {
  h.sign_in("user-ada", "tok-ada");
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 1}});
  h.add_action_row(kPet, "wave_hello", std::nullopt);  // known to the catalog through its row
  ASSERT_TRUE(teach("wave_hello"));
  ASSERT_TRUE(reach("wave_hello", ActionPhase::ready));
  // Start and poll must both go to the catalog pair. A mix, with a catalog start polled at the
  // built-in endpoint, fails one of these four checks.
  EXPECT_EQ(h.standin->requests_to("/api/desktop/catalog-actions/start").size(), 1u);
  EXPECT_TRUE(h.standin->requests_to("/api/desktop/action-gen").empty());
  EXPECT_FALSE(h.standin->requests_to("/api/desktop/catalog-actions/poll").empty());
  EXPECT_TRUE(h.standin->requests_to("/api/desktop/task-poll").empty());
}

TEST_F(StandInGeneration, endings_of_the_start_request) {
  struct Case {
    const char* name;
    Json rule;  // a scripted answer of the start, or null
    Json generation;
    ActionPhase phase;
    const char* error;
    std::optional<PaymentRequirement> payment;
  };
  // clang-format off
  const Case cases[] = {
      {"out of credits", nullptr, {{"balances", {{"user-ada", 3}}}}, ActionPhase::idle, nullptr, PaymentRequirement{10, 3}},
      {"401", {{"method", "POST"}, {"path", "/api/desktop/action-gen"}, {"status", 401}, {"body", "{}"}, {"times", 1}},
       nullptr, ActionPhase::failed, "not signed in", std::nullopt},
      {"503", {{"method", "POST"}, {"path", "/api/desktop/action-gen"}, {"status", 503}, {"body", "down"}, {"times", 1}},
       nullptr, ActionPhase::failed, "HTTP 503", std::nullopt},
      {"no data", {{"method", "POST"}, {"path", "/api/desktop/action-gen"}, {"status", 200}, {"body", R"({"ok":true})"},
                   {"times", 1}},
       nullptr, ActionPhase::failed, "invalid response", std::nullopt},
  };
  // clang-format on
  h.sign_in("user-ada", "tok-ada");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({{"reset", true}});
    if (!c.generation.is_null()) script(c.generation);
    if (!c.rule.is_null()) h.standin->add_rule(c.rule);
    (void)apply_action_event(h.app(), kPet, "tease", events::Reset{});
    // The teach call succeeds in all four cases: the refusal arrives later and shows only in the
    // state.
    ASSERT_TRUE(teach("tease"));
    ASSERT_TRUE(eventually([&] { return !is_busy(h.state(kPet, "tease").phase); }));
    auto s = h.state(kPet, "tease");
    EXPECT_EQ(s.phase, c.phase);
    // A null error in the table means that no error text is expected. Lack of credits is such a
    // case: it ends idle with 10 required and 3 held, not failed.
    EXPECT_EQ(s.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
    EXPECT_EQ(s.payment_required, c.payment);
    // A missing row counts as one without a task, since value_or puts an empty Row in its place.
    EXPECT_EQ(h.row(kPet, "tease").value_or(LifecycleHarness::Row{}).task_id, std::nullopt);
    // The slot has to be free after any of these endings, or the next teach would wait in the
    // queue for a turn that never comes.
    EXPECT_FALSE(generation_slot_held(h.app(), s.attempt_id.value_or("")));
  }
}

TEST_F(StandInGeneration, a_sign_out_during_the_start_stores_nothing) {
  h.sign_in("user-ada", "tok-ada");
  script({{"reset", true}});
  // The delayed answer leaves time to see the starting phase and change the account while the
  // request is open. It is a well-formed success with a task id, so the failure below can only
  // come from the account change.
  h.standin->add_rule(
      {{"method", "POST"},
       {"path", "/api/desktop/action-gen"},
       {"status", 200},
       {"hang", 1},
       {"body", R"({"data":{"taskId":"9b2f2c1e-1111-4a4a-9a9a-000000000001","petId":"p",)"
                R"("clipKey":"tease","status":"queued","createdAt":"c","updatedAt":"u","metrics":null}})"},
       {"times", 1}});
  ASSERT_TRUE(teach("tease"));
  ASSERT_TRUE(h.wait_for_phase(kPet, "tease", ActionPhase::starting));
  h.auth->raise_generation();  // what a sign-out does first
  ASSERT_TRUE(h.wait_for_phase(kPet, "tease", ActionPhase::failed));
  EXPECT_EQ(h.state(kPet, "tease").error, "account changed");
  // The task id in the late answer belongs to the account that left, so it must not reach the row.
  EXPECT_EQ(h.row(kPet, "tease").value_or(LifecycleHarness::Row{}).task_id, std::nullopt);
}

// Teaching reads its key once, whatever the options: a padded key is the
// key, and one that is none is refused before anything is queued or sent
// (a forced regeneration used to queue it).
TEST_F(StandInGeneration, teach_reads_its_key_once_whatever_the_options) {
  // The admin role matters: an ordinary user's forced teach is refused with the same
  // "invalidResponse" kind, and the forced cases would then pass without the key ever being
  // judged.
  h.sign_in("user-ada", "tok-ada", "admin");
  script({{"reset", true}});
  const struct {
    const char* form;
    std::string key;
  } refused[] = {
      {"empty", ""},
      {"blank", " \t "},
      {"upper case", "Tease"},
      {"path", "../tease"},
      {"too long", std::string(65, 'w')},
      {"hostile", "wave\"; DROP TABLE pet_action; --"},
  };
  const struct {
    const char* name;
    bool force_new, rekey;
  } options[] = {{"plain", false, false}, {"forced", true, false}, {"rekeyed", false, true}};
  // Three option sets times six keys: no option may open a way around the key check.
  for (const auto& o : options) {
    for (const auto& k : refused) {
      auto answer = teach_action_task(h.app(), kPet, k.key, std::nullopt, o.force_new, o.rekey);
      ASSERT_FALSE(answer) << o.name << ", " << k.form;
      EXPECT_EQ(net::serialize_service_error(answer.error())["kind"], "invalidResponse") << o.name << ", " << k.form;
    }
  }
  // Looked at once, after all the refusals, so a single request sent for any of them shows here.
  EXPECT_TRUE(h.standin->requests_to("/api/desktop/action-gen").empty());

  auto padded = teach_action_task(h.app(), kPet, " \t tease\n", std::nullopt, false, false);
  ASSERT_TRUE(padded);
  // The answer carries the trimmed key, so state, row and request agree on one spelling.
  EXPECT_EQ(padded->action_key, "tease");
  // The request leaves after teach has returned, hence the wait before its body is read.
  ASSERT_TRUE(eventually([&] { return !h.standin->requests_to("/api/desktop/action-gen").empty(); }));
  EXPECT_NE(h.standin->requests_to("/api/desktop/action-gen")[0]["body"].get<std::string>().find("\"tease\""),
            std::string::npos);
}

TEST_F(StandInGeneration, mock_and_force_new_are_for_administrators) {
  h.sign_in("user-ada", "tok-ada");
  // Mock without force, then force without a mode: either one alone is enough to need an
  // administrator.
  for (auto [mode, force] :
       {std::pair{std::optional<std::string>("mock"), false}, std::pair{std::optional<std::string>(), true}}) {
    auto refused = teach_action_task(h.app(), kPet, "tease", mode, force, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(net::serialize_service_error(refused.error()).dump(),
              R"({"kind":"invalidResponse","detail":"Admin sign-in required."})");
  }
  // "Mock" in capitals is not mock mode: an ordinary teach.
  script({{"reset", true}});
  auto real = teach("tease", "Mock");
  ASSERT_TRUE(real);
  ASSERT_TRUE(eventually([&] { return !h.standin->requests_to("/api/desktop/action-gen").empty(); }));
  EXPECT_NE(h.standin->requests_to("/api/desktop/action-gen")[0]["body"].get<std::string>().find("\"real\""),
            std::string::npos);
}

TEST_F(StandInGeneration, polls_without_an_answer_are_counted_until_the_service_answers_and_anyone_can_cancel) {
  h.sign_in("user-ada", "tok-ada");
  // A thousand running answers keep the task from completing while the failures are counted.
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 1000}});
  ASSERT_TRUE(teach("tease"));
  ASSERT_TRUE(reach("tease", ActionPhase::generating));
  // Wakes the poller until the count of unanswered polls has grown by two.
  auto two_more_failures = [&] {
    // Counts from the present value, not from zero, so it can be called twice within one run of
    // failures.
    const auto before = h.state(kPet, "tease").poll_failures;
    return eventually(
        [&] {
          wake_poller(h.app());
          return h.state(kPet, "tease").poll_failures >= before + 2;
        },
        std::chrono::seconds(20));
  };
  struct Case {
    const char* what;
    std::optional<Json> rule;  // none: signed out
  };
  // The two rules carry no "times" entry, unlike those of the start test, because several polls in
  // a row must meet them. They are deleted at the end of the case.
  const Case cases[] = {
      {"HTTP 500", Json{{"path", "/api/desktop/task-poll"}, {"status", 500}, {"body", "{}"}}},
      {"not JSON", Json{{"path", "/api/desktop/task-poll"}, {"status", 200}, {"body", "<html>down</html>"}}},
      {"signed out", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rule) h.standin->add_rule(*c.rule);
    else h.auth->replace_bearer(std::nullopt);
    ASSERT_TRUE(two_more_failures());
    const auto failing = h.state(kPet, "tease");
    ASSERT_TRUE(failing.poll_failing_since_ms);
    // An unanswered poll says nothing about the task, so the attempt stays in generating and is
    // not failed.
    EXPECT_EQ(failing.phase, ActionPhase::generating);
    EXPECT_EQ(failing.poll_signed_out, !c.rule);  // the page asks for a sign-in instead
    const auto since = *failing.poll_failing_since_ms;
    ASSERT_TRUE(two_more_failures());
    EXPECT_EQ(h.state(kPet, "tease").poll_failing_since_ms, since);  // the first failure of the run
    // Left alone, the poller asks again after its wait (a wake-up stored above may add one), not at once.
    const auto counted = h.state(kPet, "tease").poll_failures;
    // 2.5 s is shorter than the poller's four-second wait. At most one poll falls due and one
    // stored wake-up adds another, which gives the allowance of two.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_LE(h.state(kPet, "tease").poll_failures, counted + 2);

    // The service answers again: the count is gone.
    plain_request("DELETE", h.standin->http_base() + "/__standin/rules");
    // Needed after the signed-out case; for the other two the bearer is simply set again.
    h.auth->replace_bearer("tok-ada");
    ASSERT_TRUE(eventually(
        [&] {
          wake_poller(h.app());
          return h.state(kPet, "tease").poll_failures == 0;
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(h.state(kPet, "tease").poll_failing_since_ms);
    // The page has to hear of the recovery as well, so the last event must carry the zero.
    EXPECT_EQ(h.state_events().back()["pollFailures"], 0);
  }

  // Any user stops the wait.
  auto cancelled = h.call("cancel_action_attempt", {{"petId", std::string(" ") + kPet}, {"actionKey", "tease"}});
  ASSERT_TRUE(cancelled) << cancelled.error().dump();
  EXPECT_EQ((*cancelled)["phase"], "idle");
  EXPECT_EQ(h.state(kPet, "tease").phase, ActionPhase::idle);
  // With the task id gone from the row, a restart does not take up the cancelled generation again.
  EXPECT_FALSE(h.row(kPet, "tease")->task_id);
}

// Local work is not stopped by a cancel: the refusal says what can be.
TEST_F(StandInGeneration, a_cancel_of_local_work_is_refused_and_changes_nothing) {
  // One attempt id serves all three cases, since they use different keys and each is reset before
  // the next.
  const std::string attempt = "9b2f2c1e-1111-4a4a-9a9a-0000000000cc";
  struct Case {
    const char* key;
    ActionSource source;
    bool begun;
    const char* phase;
  };
  // The phase follows from source and progress: staged only is process_queued, a begun cloud
  // result is downloading, and a begun local file is processing.
  const Case cases[] = {
      {"scratch", ActionSource::LocalFile, false, "process_queued"},
      {"tease", ActionSource::Cloud, true, "downloading"},
      {"sit_idle", ActionSource::LocalFile, true, "processing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    ASSERT_TRUE(apply_action_event(h.app(), kPet, c.key,
                                   events::StageForProcessing{attempt, GenerationMode::Real, c.source, std::nullopt}));
    if (c.begun) {
      ASSERT_TRUE(apply_action_event(h.app(), kPet, c.key, events::BeginProcessing{attempt}));
    }
    // Confirms the set-up first; otherwise a refusal in some other phase could pass for the one
    // meant here.
    ASSERT_EQ(phase_name(h.state(kPet, c.key).phase), c.phase);
    auto refused = h.call("cancel_action_attempt", {{"petId", kPet}, {"actionKey", c.key}});
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_EQ(refused.error(), std::string(kCancelRefused));
    EXPECT_EQ(phase_name(h.state(kPet, c.key).phase), c.phase);
    ASSERT_TRUE(reset_action(h.app(), kPet, c.key, {}));
  }
  // Nothing running: nothing to refuse.
  auto idle = h.call("cancel_action_attempt", {{"petId", kPet}, {"actionKey", "lick_paw"}});
  ASSERT_TRUE(idle) << idle.error().dump();
  EXPECT_EQ((*idle)["phase"], "idle");
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
