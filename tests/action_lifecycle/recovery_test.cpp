#include "lifecycle_harness.h"

#include <action_lifecycle/teach.h>

#include <gtest/gtest.h>

#include <set>

namespace quillow::action_lifecycle::testing {
namespace {

constexpr const char* kTask1 = "9b2f2c1e-1111-4a4a-9a9a-000000000001";
constexpr const char* kTask2 = "9b2f2c1e-1111-4a4a-9a9a-000000000002";

TEST(Recovery, stored_tasks_resume_once_each_past_the_limit) {
  LifecycleHarness h;
  h.add_pet(kPet);
  h.add_pet(kOtherPet);
  h.add_action_row(kPet, "tease", kTask1);
  h.add_action_row(kOtherPet, "scratch", kTask2);
  h.add_action_row(kOtherPet, "sit_idle", "  ");  // blank: nothing to resume
  // A job for this action is already queued: it is not resumed a second time.
  h.add_action_row(kPet, "lick_paw", "9b2f2c1e-1111-4a4a-9a9a-000000000003");
  {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    q.processing.waiting.push_back(QueuedJob{kPet, "lick_paw", "queued-before"});
  }
  set_dispatch_targets(h.app(), {[](AppHandle, QueuedJob) {}, [](AppHandle, QueuedJob) {}});

  {
    auto locked = runtime_states_state(h.app()).lock();
    ASSERT_TRUE(hydrate_action_states(h.app(), locked->map(), std::nullopt));
  }
  resume_cloud_tasks(h.app());
  resume_cloud_tasks(h.app());  // a second run finds them busy

  auto tease = h.state(kPet, "tease");
  auto scratch = h.state(kOtherPet, "scratch");
  EXPECT_EQ(tease.phase, ActionPhase::queued);
  EXPECT_EQ(tease.task_id, kTask1);
  EXPECT_EQ(tease.generation_mode, GenerationMode::Real);
  EXPECT_EQ(tease.pipeline, standard_pipeline());  // kept from hydration
  EXPECT_EQ(scratch.phase, ActionPhase::queued);
  EXPECT_EQ(h.state(kOtherPet, "sit_idle").phase, ActionPhase::idle);
  EXPECT_EQ(h.state(kPet, "lick_paw").phase, ActionPhase::idle);

  auto& q = action_queues(h.app());
  std::lock_guard lock(q.mutex);
  std::set<std::string> active;
  for (const auto& [id, job] : q.generation.active) active.insert(job.pet_id + "/" + job.action_key);
  EXPECT_EQ(active, (std::set<std::string>{std::string(kPet) + "/tease", std::string(kOtherPet) + "/scratch"}));
  EXPECT_EQ(q.generation.active.count(*tease.attempt_id), 1u);
}

TEST(Recovery, a_generation_waiting_for_its_turn_is_kept_in_its_row_and_queued_again_after_a_restart) {
  LifecycleHarness h;
  h.add_pet(kPet);
  // Started generations stand still: the first keeps the one slot.
  set_dispatch_targets(h.app(), {[](AppHandle, QueuedJob) {}, [](AppHandle, QueuedJob) {}});
  auto request_of = [&](const char* key) {
    SQLite::Statement q(h.connection(), "SELECT teach_request FROM pet_action WHERE action_key = ?1");
    q.bind(1, key);
    return q.executeStep() && !q.getColumn(0).isNull() ? Json::parse(q.getColumn(0).getString()) : Json();
  };
  for (const char* key : {"tease", "scratch", "typing"}) {
    auto taught = teach_action_task(h.app(), kPet, key, std::nullopt, false, false);
    ASSERT_TRUE(taught);
    EXPECT_EQ(taught->phase, ActionPhase::user_queued);
    EXPECT_EQ(request_of(key).value("mode", ""), "real") << key;
  }
  // The running one gets its task: its request is done, in the same write.
  const auto tease = h.state(kPet, "tease");
  ASSERT_TRUE(apply_action_event(h.app(), kPet, "tease", events::Start{*tease.attempt_id, GenerationMode::Real}));
  EXPECT_TRUE(request_of("tease").is_object());
  ASSERT_TRUE(apply_action_event(h.app(), kPet, "tease", events::TaskCreated{*tease.attempt_id, kTask1}));
  EXPECT_TRUE(request_of("tease").is_null());
  EXPECT_EQ(h.row(kPet, "tease")->task_id, kTask1);
  // Cancelled while waiting: the request goes with it.
  ASSERT_TRUE(cancel_waiting_attempt(h.app(), kPet, "typing"));
  EXPECT_TRUE(request_of("typing").is_null());

  // kill -9: memory and queues are gone, the rows stay.
  runtime_states_state(h.app()).lock()->map().clear();
  {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    q.generation = {};
    q.processing = {};
  }
  resume_cloud_tasks(h.app());
  // Signed out, the request is neither sent nor lost: it waits for a sign-in.
  resume_teach_requests(h.app());
  EXPECT_EQ(h.state(kPet, "scratch").phase, ActionPhase::idle);
  EXPECT_TRUE(request_of("scratch").is_object());
  {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    EXPECT_TRUE(q.generation.waiting.empty());
  }
  h.sign_in("user-ada", "tok-ada");
  resume_teach_requests(h.app());
  EXPECT_EQ(h.state(kPet, "tease").phase, ActionPhase::queued);
  EXPECT_EQ(h.state(kPet, "scratch").phase, ActionPhase::user_queued);
  EXPECT_EQ(h.state(kPet, "typing").phase, ActionPhase::idle);
  EXPECT_TRUE(request_of("scratch").is_object());
  {
    // Read before the queue lock: the program takes the states lock first,
    // and a dispatch pass spawned above may hold it while it waits for ours.
    const auto scratch_attempt = h.state(kPet, "scratch").attempt_id;
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    ASSERT_EQ(q.generation.waiting.size(), 1u);
    EXPECT_EQ(q.generation.waiting.front().action_key, "scratch");
    EXPECT_EQ(q.generation.waiting.front().attempt_id, scratch_attempt);
  }
  // A second pass (another sign-in) finds it queued, adds nothing and keeps its request.
  resume_teach_requests(h.app());
  EXPECT_TRUE(request_of("scratch").is_object());
  auto& q = action_queues(h.app());
  std::lock_guard lock(q.mutex);
  EXPECT_EQ(q.generation.waiting.size(), 1u);
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
