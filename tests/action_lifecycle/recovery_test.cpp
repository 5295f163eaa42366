#include "lifecycle_harness.h"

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

}  // namespace
}  // namespace quillow::action_lifecycle::testing
