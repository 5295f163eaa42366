/*
 * Applies lifecycle events through apply_action_event and compares the returned state with memory,
 * the stored action row and the announced state events. The ApplyEvent fixture adds a pet,
 * replaces the dispatch targets with a recorder and collects clip progress. Its tests build an
 * attempt step by step, since later events are accepted only for a matching attempt in a suitable
 * phase. The last two tests cover how stored rows become states on first read, and which pet ids
 * the listing command accepts.
 */
#include "lifecycle_harness.h"

#include <action_lifecycle/transitions.h>

#include <gtest/gtest.h>

#include <mutex>

namespace quillow::action_lifecycle::testing {
namespace {

using namespace events;

// Records what dispatch passes would start instead of starting it.
struct DispatchRecorder {
  // Guards both vectors, because a job can be recorded while the test is polling processing_count.
  std::mutex mutex;
  std::vector<QueuedJob> generation, processing;
  void install(App& app) {
    set_dispatch_targets(app, {[this](AppHandle, QueuedJob job) {
                                 std::lock_guard lock(mutex);
                                 generation.push_back(std::move(job));
                               },
                               [this](AppHandle, QueuedJob job) {
                                 std::lock_guard lock(mutex);
                                 processing.push_back(std::move(job));
                               }});
  }
  std::size_t processing_count() {
    std::lock_guard lock(mutex);
    return processing.size();
  }
};

class ApplyEvent : public ::testing::Test {
 protected:
  ApplyEvent() {
    // Action rows refer to a pet by foreign key, so the pet must exist before an event that writes
    // one.
    h.add_pet(kPet);
    dispatch.install(h.app());
    LifecycleServices services;
    services.emit_clip_progress = [this](App&, const LifecycleServices::ClipProgress& p) {
      std::lock_guard lock(mutex);
      // A forced report gets a trailing "!", so a forced "ready" is recorded as "ready!".
      progress.push_back(p.stage + (p.forced ? "!" : ""));
    };
    register_lifecycle_services(h.app(), std::move(services));
  }
  Result<ActionState> apply(const AttemptEvent& event, const std::string& key = "tease") {
    return apply_action_event(h.app(), kPet, key, event);
  }
  // Drives the action to `starting` for attempt a1.
  void start_attempt() {
    ASSERT_TRUE(apply(UserQueued{"a1", GenerationMode::Real}));
    ASSERT_EQ(apply(Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}})->phase, ActionPhase::starting);
  }
  // Puts the job straight into the active generation list instead of waiting for a dispatch pass,
  // so a test decides exactly which attempt holds a slot.
  void hold_generation_slot(const std::string& attempt) {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    insert_active_job(q.generation, QueuedJob{kPet, "tease", attempt});
  }

  LifecycleHarness h;
  DispatchRecorder dispatch;
  std::mutex mutex;
  std::vector<std::string> progress;
};

TEST_F(ApplyEvent, task_created_is_written_stored_and_announced) {
  start_attempt();
  const auto before = h.state_events().size();
  // This is the first event of the attempt that writes a row; queueing and starting live in memory
  // alone.
  auto queued = apply(TaskCreated{"a1", "9b2f2c1e-1111-4a4a-9a9a-000000000001"});
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->phase, ActionPhase::queued);
  auto row = h.row(kPet, "tease");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->task_id, "9b2f2c1e-1111-4a4a-9a9a-000000000001");
  EXPECT_GT(row->updated, 1);
  auto events = h.state_events();
  ASSERT_EQ(events.size(), before + 1);
  // Compared as serialized text, so the announcement must match the returned state's JSON exactly.
  EXPECT_EQ(events.back().dump(), action_state_json(*queued));
  EXPECT_TRUE(h.state(kPet, "tease") == *queued);
}

TEST_F(ApplyEvent, refused_and_unchanging_events_write_and_announce_nothing) {
  start_attempt();
  const auto stored = h.state(kPet, "tease");
  const auto before = h.state_events().size();
  // An event for a different attempt is not an error: the call succeeds and hands back the current
  // state unchanged.
  auto refused = apply(TaskCreated{"other", "t"});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(*refused == stored);
  // The same step status and detail again changes nothing.
  auto same = apply(Pipeline{"a1", PipelineStepId::Video, PipelineStepStatus::Running, std::string("submitting")});
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same == stored);
  EXPECT_EQ(h.state_events().size(), before);
  EXPECT_FALSE(h.row(kPet, "tease"));  // UserQueued and Start never wrote a row
}

TEST_F(ApplyEvent, a_new_start_keeps_the_earlier_task_id_without_writing) {
  h.add_action_row(kPet, "tease", "9b2f2c1e-1111-4a4a-9a9a-000000000001");
  ASSERT_TRUE(apply(UserQueued{"a1", GenerationMode::Real}));
  auto started = apply(Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->task_id, "9b2f2c1e-1111-4a4a-9a9a-000000000001");
  // The seeded row carries updated 1, so finding 1 again shows that neither event wrote to it.
  EXPECT_EQ(h.row(kPet, "tease")->updated, 1);
}

TEST_F(ApplyEvent, ready_writes_the_paths_and_reset_clears_them) {
  const auto manifest = h.write_clip(kPet, "tease");
  h.add_action_row(kPet, "tease", "9b2f2c1e-1111-4a4a-9a9a-000000000001");
  ASSERT_TRUE(apply(StageForProcessing{"a1", GenerationMode::Real, ActionSource::RawUrl, "https://m/v.mp4"}));
  ASSERT_TRUE(apply(BeginProcessing{"a1"}));
  auto ready = apply(Ready{"a1", manifest});
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->phase, ActionPhase::ready);
  auto row = h.row(kPet, "tease");
  // The seeded task id is gone because this clip came from a raw URL, not from that cloud task.
  EXPECT_EQ(row->task_id, std::nullopt);
  EXPECT_EQ(row->raw_url, "https://m/v.mp4");
  EXPECT_EQ(row->playable_path, manifest);
  {
    std::lock_guard lock(mutex);
    // Comparing the whole list also shows that staging and processing reported no clip progress of
    // their own.
    EXPECT_EQ(progress, std::vector<std::string>{"ready!"});
  }
  // Reset empties the columns but keeps the row, which is why it can be read again below.
  ASSERT_EQ(apply(Reset{})->phase, ActionPhase::idle);
  row = h.row(kPet, "tease");
  EXPECT_EQ(row->task_id, std::nullopt);
  EXPECT_EQ(row->raw_url, std::nullopt);
  EXPECT_EQ(row->playable_path, std::nullopt);
}

TEST_F(ApplyEvent, a_failing_database_leaves_memory_and_page_untouched) {
  // No pet row: the foreign key refuses the action row.
  ASSERT_TRUE(apply_action_event(h.app(), kOtherPet, "tease", UserQueued{"a1", GenerationMode::Real}));
  ASSERT_TRUE(
      apply_action_event(h.app(), kOtherPet, "tease", Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}}));
  const auto before = h.state_events().size();
  auto created = apply_action_event(h.app(), kOtherPet, "tease", TaskCreated{"a1", "t1"});
  EXPECT_FALSE(created);
  // The failed write comes back as an error, and the state stays at starting instead of moving to
  // queued.
  EXPECT_EQ(h.state(kOtherPet, "tease").phase, ActionPhase::starting);
  EXPECT_EQ(h.state_events().size(), before);
}

TEST_F(ApplyEvent, completion_moves_the_job_from_generation_to_processing) {
  start_attempt();
  hold_generation_slot("a1");
  ASSERT_TRUE(apply(TaskCreated{"a1", "t1"}));
  SourceCacheDescriptor video;
  video.fps = 8;
  // Cloud events name the task, not the attempt, so t1 must first be tied to a1 by TaskCreated.
  auto handed = apply(Cloud{"t1", cloud::Completed{CloudCompletedAsset{"https://m/v.mp4", video}}});
  ASSERT_EQ(handed->phase, ActionPhase::process_queued);
  EXPECT_FALSE(generation_slot_held(h.app(), "a1"));
  // The job may reach the recorder after apply returns, so the test waits for it.
  ASSERT_TRUE(eventually([&] { return dispatch.processing_count() == 1; }));
  EXPECT_EQ(dispatch.processing[0].attempt_id, "a1");
}

TEST_F(ApplyEvent, endings_release_a_held_generation_slot_only) {
  start_attempt();
  hold_generation_slot("a1");
  ASSERT_EQ(apply(Fail{"a1", "boom"})->phase, ActionPhase::failed);
  EXPECT_FALSE(generation_slot_held(h.app(), "a1"));

  // A downloading attempt holds no generation slot; another attempt's stays.
  hold_generation_slot("a9");
  // Staging from a raw URL goes straight to processing, so a2 ends without having held a
  // generation slot.
  ASSERT_TRUE(apply(StageForProcessing{"a2", GenerationMode::Real, ActionSource::RawUrl, "https://m/v.mp4"}));
  ASSERT_TRUE(apply(BeginProcessing{"a2"}));
  ASSERT_EQ(apply(Fail{"a2", "x"})->phase, ActionPhase::failed);
  EXPECT_TRUE(generation_slot_held(h.app(), "a9"));
}

TEST_F(ApplyEvent, a_poisoned_lock_drops_the_event) {
  runtime_states_state(h.app()).poison();
  // Both writing and reading report the poisoned lock as an error rather than returning a state.
  auto result = apply(UserQueued{"a1", GenerationMode::Real});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kPoisonedLock);
  EXPECT_EQ(read_action_state(h.app(), kPet, "tease").error(), kPoisonedLock);
}

TEST(Hydration, rows_become_states_and_memory_wins) {
  LifecycleHarness h;
  h.add_pet(kPet);
  const auto manifest = h.write_clip(kPet, "tease");
  const auto scratch = h.write_clip(kPet, "scratch");
  // A task id of spaces counts as none, so the loadable clip makes this action ready at 100
  // percent.
  h.add_action_row(kPet, "tease", "   ", manifest);
  // With a real task id the same kind of clip hydrates as idle, though its playable path is kept.
  h.add_action_row(kPet, "scratch", "9b2f2c1e-1111-4a4a-9a9a-000000000001", scratch);
  // This manifest path cannot be loaded, so it is dropped while the raw URL survives.
  h.add_action_row(kPet, "sit_idle", std::nullopt, "/elsewhere/sit_idle/manifest.json", "https://m/raw.mp4");

  auto tease = h.state(kPet, "tease");
  EXPECT_EQ(tease.phase, ActionPhase::ready);
  EXPECT_EQ(tease.percent, 100);
  EXPECT_EQ(tease.task_id, std::nullopt);

  auto with_task = h.state(kPet, "scratch");
  EXPECT_EQ(with_task.phase, ActionPhase::idle);
  EXPECT_EQ(with_task.source, ActionSource::Cloud);
  EXPECT_EQ(with_task.pipeline, standard_pipeline());
  EXPECT_EQ(with_task.playable_path, scratch);

  auto unloadable = h.state(kPet, "sit_idle");
  EXPECT_EQ(unloadable.phase, ActionPhase::idle);
  EXPECT_EQ(unloadable.playable_path, std::nullopt);
  EXPECT_EQ(unloadable.raw_url, "https://m/raw.mp4");

  // A changed row does not replace the state in memory.
  SQLite::Statement(h.connection(), "UPDATE pet_action SET task_id = 'x' WHERE action_key = 'tease'").exec();
  // The earlier read put the state in memory, and later reads answer from there.
  EXPECT_EQ(h.state(kPet, "tease").task_id, std::nullopt);

  // No row: a fresh state that is not stored.
  auto none = h.state(kPet, "lick_paw");
  EXPECT_TRUE(none == fresh_action_state(kPet, "lick_paw"));
  auto locked = runtime_states_state(h.app()).lock();
  EXPECT_EQ(find_action_entry(locked->map(), kPet, "lick_paw"), nullptr);
}

TEST(ListActionStates, canonical_ids_and_empty_answers) {
  LifecycleHarness h;
  h.add_pet(kPet);
  h.add_action_row(kPet, "tease", "9b2f2c1e-1111-4a4a-9a9a-000000000001");
  // Upper case and surrounding blanks are normalized: this id finds the same pet, and the answer
  // carries the canonical form.
  const std::string upper = "  0F8FAD5B-D9CB-469F-A165-70867728950E \t";
  for (const auto& id : {std::string(kPet), upper}) {
    auto answer = h.call("list_action_states", {{"petId", id}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0]["petId"], kPet);
  }
  // An unknown, malformed or empty id gets an empty list, not an error.
  for (const auto* id : {kOtherPet, "not-a-pet", ""}) {
    auto answer = h.call("list_action_states", {{"petId", id}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), "[]");
  }
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
