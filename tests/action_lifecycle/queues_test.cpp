/*
 * Checks the queues that hold generation and processing jobs, and the processing task itself. A
 * job enters a waiting list, a dispatch pass moves it to the active list while there is a free
 * slot and starts it as a task, and the end of the job gives the slot back. The fixtures replace
 * the outer ends of that road with functions that record their calls. Those run on the app's
 * runtime, so the records are guarded by the fixture's mutex and the tests poll for results with a
 * time limit.
 */
#include "lifecycle_harness.h"

#include <action_lifecycle/processing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace quillow::action_lifecycle::testing {
namespace {

using namespace events;

// The role must be exactly "admin": "Admin", an empty role and no role at all give one slot.
TEST(GenerationLimit, eight_slots_only_for_a_signed_in_admin) {
  struct Case {
    std::optional<std::string> role;
    bool signed_in;
    std::size_t limit;
  };
  const Case cases[] = {{"admin", true, 8},      {"Admin", true, 1},  {"", true, 1},
                        {std::nullopt, true, 1}, {"editor", true, 1}, {"admin", false, 1}};
  // Each case has its own harness, so no account carries over. The signed-out case skips sign_in,
  // and its role appears just in the failure message.
  for (const auto& c : cases) {
    LifecycleHarness h;
    if (c.signed_in) h.sign_in("user-x", "tok", c.role);
    EXPECT_EQ(generation_limit(h.app()), c.limit) << c.role.value_or("(none)") << " " << c.signed_in;
  }
}

// The generation target is replaced by a recorder that returns without giving its slot back. The
// active list therefore stays full until a test releases an attempt, which makes the number of
// started jobs predictable.
class Queues : public ::testing::Test {
 protected:
  Queues() {
    h.add_pet(kPet);
    set_dispatch_targets(h.app(), {[this](AppHandle, QueuedJob job) {
                                     std::lock_guard lock(mutex);
                                     started.push_back(job.attempt_id);
                                   },
                                   {}});
  }
  // Puts jobs straight into the waiting list, past enqueue_attempt, so they have no action state.
  // That is enough here because the recorder looks at nothing but the attempt id. Job 0 gets key_0
  // and a0, job 1 gets key_1 and a1.
  void wait_queued(std::size_t jobs) {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    for (std::size_t i = 0; i < jobs; ++i) {
      q.generation.waiting.push_back(QueuedJob{kPet, "key_" + std::to_string(i), "a" + std::to_string(i)});
    }
  }
  std::vector<std::string> started_now() {
    std::lock_guard lock(mutex);
    return started;
  }
  LifecycleHarness h;
  std::mutex mutex;
  std::vector<std::string> started;
};

TEST_F(Queues, a_pass_fills_the_free_slots_in_arrival_order) {
  // The admin role raises the limit to eight, so ten jobs leave a8 and a9 waiting.
  h.sign_in("user-bo", "tok-bo", "admin");
  wait_queued(10);
  start_queued_jobs(h.app());
  ASSERT_TRUE(eventually([&] { return started_now().size() == 8; }));
  // Each job runs as its own task: they start in arrival order, and run side by side.
  auto first = started_now();
  // Sorting takes the order of the side-by-side tasks out of the comparison. What is checked is
  // that the first eight arrivals were taken.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}));

  // Full: another pass takes nothing until a slot is given back.
  start_queued_jobs(h.app());
  {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    EXPECT_EQ(q.generation.active.size(), 8u);
    EXPECT_EQ(q.generation.waiting.size(), 2u);
  }
  // A release counts for active attempts alone: a9 is still waiting, so the call returns false and
  // frees nothing. Releasing a3 opens one slot, and the next pass fills it with a8, the front of
  // the waiting list.
  EXPECT_FALSE(release_generation_slot(h.app(), "a9"));  // only waiting
  EXPECT_TRUE(release_generation_slot(h.app(), "a3"));
  start_queued_jobs(h.app());
  ASSERT_TRUE(eventually([&] { return started_now().size() == 9; }));
  EXPECT_EQ(started_now().back(), "a8");
}

TEST_F(Queues, a_pass_with_a_poisoned_lock_starts_nothing) {
  wait_queued(2);
  // The poisoned states lock can't be taken normally any more, so the pass has to end before it
  // takes a job out of the queue.
  runtime_states_state(h.app()).poison();
  start_queued_jobs(h.app());
  EXPECT_TRUE(started_now().empty());
  auto& q = action_queues(h.app());
  std::lock_guard lock(q.mutex);
  // This says more than the empty start list above: a job that had been taken would be gone from
  // here even if its task had not run yet.
  EXPECT_EQ(q.generation.waiting.size(), 2u);
}

TEST_F(Queues, one_job_per_action_and_none_left_by_a_refused_event) {
  // Held to the end of the test, because enqueue_attempt works on the map its caller has locked.
  // That is why the results are read from the returned states and not through h.state(), which
  // reports a failure when a lock is held.
  auto locked = runtime_states_state(h.app()).lock();
  auto& map = locked->map();
  auto first = enqueue_attempt(h.app(), map, fresh_action_state(kPet, "tease"), QueuedJob{kPet, "tease", "a1"},
                               UserQueued{"a1", GenerationMode::Real});
  ASSERT_EQ(first->phase, ActionPhase::user_queued);
  // The action is busy now, and its job is in a queue: nothing more is queued.
  auto second = enqueue_attempt(h.app(), map, fresh_action_state(kPet, "tease"), QueuedJob{kPet, "tease", "a2"},
                                UserQueued{"a2", GenerationMode::Real});
  EXPECT_EQ(second->attempt_id, std::nullopt);  // the state it was given
  // Refused by the state machine (no URL for a raw source): no job stays.
  auto refused = enqueue_attempt(h.app(), map, fresh_action_state(kPet, "scratch"), QueuedJob{kPet, "scratch", "a3"},
                                 StageForProcessing{"a3", GenerationMode::Real, ActionSource::RawUrl, {}});
  EXPECT_EQ(refused->phase, ActionPhase::idle);
  auto& q = action_queues(h.app());
  std::lock_guard lock(q.mutex);
  ASSERT_EQ(q.generation.waiting.size(), 1u);
  // The job left is the first one, so the second call neither replaced it nor added to it.
  EXPECT_EQ(q.generation.waiting[0].attempt_id, "a1");
  // Staging is what queues a processing job, so this is the list in which the refused a3 would
  // have been left.
  EXPECT_TRUE(q.processing.waiting.empty());
}

// The processing task with scripted roads.
class Processing : public ::testing::Test {
 protected:
  Processing() {
    h.add_pet(kPet);
    // The clip must exist on disk, as the scripted worker returns its manifest path as the
    // finished result.
    manifest = h.write_clip(kPet, "tease");
    LifecycleServices services;
    services.fetch_action_source = [this](AppHandle,
                                          const LifecycleServices::WorkerInput& input) -> Result<std::string> {
      // A unique_lock and not a lock_guard, because the "waits" road has to let go of the mutex
      // while it polls. Otherwise the test could not look into the lists until the worker had
      // ended.
      std::unique_lock lock(mutex);
      fetched.push_back(input.attempt_id);
      if (road == "throws") throw std::runtime_error("worker died");
      if (road == "waits") {
        // As the media job does: runs until its attempt's stop is requested.
        lock.unlock();
        // The limit keeps a stop that doesn't arrive from blocking the worker for good. It then
        // ends as "never stopped" and the attempt is not listed as cancelled.
        const bool stopped = eventually([&] { return input.cancel.stop_requested(); }, std::chrono::seconds(20));
        lock.lock();
        if (stopped) cancelled.push_back(input.attempt_id);
        return std::unexpected(std::string(stopped ? "Action processing was cancelled." : "never stopped"));
      }
      if (road == "fails") return std::unexpected(std::string("keying failed"));
      return manifest;
    };
    // Records the key and uploads nothing, so the tests can count which actions asked for an
    // upload.
    services.spawn_zip_upload = [this](AppHandle, const std::string&, const std::string& key, const std::string&,
                                       const std::optional<std::string>&) {
      std::lock_guard lock(mutex);
      uploads.push_back(key);
    };
    register_lifecycle_services(h.app(), std::move(services));
  }
  // Stages a raw-URL attempt and queues its processing job.
  void stage(const std::string& key, const std::string& attempt, bool rekey = false) {
    // The states lock lasts until this function returns, so h.state() can be called afterwards.
    // Nothing starts yet: the test has to call spawn_action_dispatch, which lets it queue several
    // jobs first.
    auto locked = runtime_states_state(h.app()).lock();
    ASSERT_TRUE(enqueue_attempt(
        h.app(), locked->map(), fresh_action_state(kPet, key),
        QueuedJob{kPet, key, attempt, GenerationMode::Real, false, rekey},
        StageForProcessing{attempt, GenerationMode::Real, ActionSource::RawUrl, "https://m/" + key + ".mp4"}));
  }
  // An action can reach its final phase before its slot is given back, so the tests wait for this
  // separately after they have seen the phase.
  bool processing_idle() {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    return q.processing.active.empty() && q.processing.waiting.empty();
  }

  LifecycleHarness h;
  std::string manifest;
  std::mutex mutex;
  std::string road = "ok";
  std::vector<std::string> fetched, uploads, cancelled;
};

TEST_F(Processing, every_ending_gives_the_slot_back_and_the_next_job_starts) {
  struct Case {
    const char* road;
    ActionPhase phase;
    const char* error;
  };
  const Case cases[] = {{"ok", ActionPhase::ready, nullptr},
                        {"fails", ActionPhase::failed, "keying failed"},
                        {"throws", ActionPhase::failed, "worker died"}};
  // One dispatch is spawned for two jobs. The second can start just because the end of the first,
  // be it a result, an error or an exception, frees the slot and leads to another pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    road = c.road;
    (void)apply_action_event(h.app(), kPet, "tease", Reset{});
    stage("tease", std::string("first-") + c.road);
    stage("scratch", std::string("second-") + c.road);  // waits for the slot
    spawn_action_dispatch(h.app());
    // Waits for the action to stop being busy, not for the expected phase. A wrong ending then
    // shows up at once in the comparison below and not as a timeout.
    ASSERT_TRUE(eventually([&] { return is_busy(h.state(kPet, "tease").phase) == false; }));
    auto tease = h.state(kPet, "tease");
    EXPECT_EQ(tease.phase, c.phase);
    EXPECT_EQ(tease.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
    // The second job needed no other trigger.
    ASSERT_TRUE(eventually([&] { return !is_busy(h.state(kPet, "scratch").phase); }));
    // The next round stages the same two actions again, so both lists must be empty before it
    // begins.
    ASSERT_TRUE(eventually([&] { return processing_idle(); }));
    (void)apply_action_event(h.app(), kPet, "scratch", Reset{});
  }
  // The thrown exception is among the endings, so an empty set shows that the attempt is taken out
  // on that road too.
  auto& busy = busy_set(h.app());
  std::lock_guard lock(busy.mutex);
  EXPECT_TRUE(busy.attempts.empty());
}

// A reset stops the attempt's running worker; a reset of another action
// or a later attempt's reset leaves it running.
TEST_F(Processing, a_reset_stops_the_worker_of_that_attempt_only) {
  road = "waits";
  stage("tease", "t1");
  spawn_action_dispatch(h.app());
  const auto running = [&](const std::string& attempt) {
    std::lock_guard lock(mutex);
    return std::find(fetched.begin(), fetched.end(), attempt) != fetched.end();
  };
  const auto stopped = [&](const std::string& attempt) {
    std::lock_guard lock(mutex);
    return std::find(cancelled.begin(), cancelled.end(), attempt) != cancelled.end();
  };
  // The reset must meet a running worker. Without this wait it could come while the job is still
  // in the queue, and no stop would be seen.
  ASSERT_TRUE(eventually([&] { return running("t1"); }));

  ASSERT_TRUE(apply_action_event(h.app(), kPet, "scratch", Reset{}));
  ASSERT_TRUE(apply_action_event(h.app(), kPet, "tease", Reset{}));
  ASSERT_TRUE(eventually([&] { return stopped("t1"); }));
  ASSERT_TRUE(eventually([&] { return processing_idle(); }));
  // The reset state stands: the stopped worker's failure belongs to an old attempt.
  EXPECT_EQ(h.state(kPet, "tease").phase, ActionPhase::idle);
  // The worker returned "Action processing was cancelled.", and that text must not show up in the
  // state after the reset.
  EXPECT_EQ(h.state(kPet, "tease").error, std::nullopt);

  // A new attempt of the same action runs on, whatever an earlier reset asked.
  stage("tease", "t2");
  spawn_action_dispatch(h.app());
  ASSERT_TRUE(eventually([&] { return running("t2"); }));
  // Names the old attempt of the same action. Stops go by attempt id, so the worker of t2 must not
  // notice this one.
  cancel_processing(h.app(), "t1");
  // That something does not happen can't be polled for, so a wrongly sent stop gets 200 ms to
  // reach the polling worker before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(stopped("t2"));
  ASSERT_TRUE(apply_action_event(h.app(), kPet, "tease", Reset{}));
  ASSERT_TRUE(eventually([&] { return stopped("t2"); }));
  ASSERT_TRUE(eventually([&] { return processing_idle(); }));
  auto& busy = busy_set(h.app());
  std::lock_guard lock(busy.mutex);
  EXPECT_TRUE(busy.attempts.empty());
}

TEST_F(Processing, a_stale_job_ends_without_an_event) {
  stage("tease", "a1");
  ASSERT_TRUE(apply_action_event(h.app(), kPet, "tease", Reset{}));
  {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    // Moves the job by hand from waiting to active, as if a pass had taken it just before the
    // reset. This gives the stale case each time, without depending on timing.
    q.processing.waiting.clear();
    insert_active_job(q.processing, QueuedJob{kPet, "tease", "a1"});
  }
  // Counted after the reset, so the reset's own event is not taken for one sent by the stale job.
  const auto before = h.state_events().size();
  // Run directly and not through a dispatch. The job must see that its attempt is no longer
  // current, give the slot back and leave the worker uncalled.
  run_processing_job(clone_app_handle(h.app()), QueuedJob{kPet, "tease", "a1"});
  EXPECT_EQ(h.state_events().size(), before);
  EXPECT_TRUE(processing_idle());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(fetched.empty());
}

TEST_F(Processing, uploads_built_in_keys_and_rekeyed_custom_keys) {
  struct Case {
    const char* key;
    bool rekey;
    bool uploaded;
  };
  // The key "tease" uploads without the rekey flag, while "wave_hello" does so only with it.
  for (const auto& c : {Case{"tease", false, true}, Case{"wave_hello", false, false}, Case{"wave_hello", true, true}}) {
    SCOPED_TRACE(std::string(c.key) + (c.rekey ? " rekey" : ""));
    {
      std::lock_guard lock(mutex);
      uploads.clear();
    }
    (void)apply_action_event(h.app(), kPet, c.key, Reset{});
    h.write_clip(kPet, c.key);
    // The worker returns this path, so it has to name the clip of the key that is being processed.
    manifest = (h.pets() / kPet / c.key / "manifest.json").string();
    // The "-r" gives the two wave_hello cases different attempt ids, up-wave_hello and
    // up-wave_hello-r.
    stage(c.key, std::string("up-") + c.key + (c.rekey ? "-r" : ""), c.rekey);
    spawn_action_dispatch(h.app());
    ASSERT_TRUE(h.wait_for_phase(kPet, c.key, ActionPhase::ready));
    // A missing upload can be counted only once the job has ended, and ready alone doesn't say so.
    ASSERT_TRUE(eventually([&] { return processing_idle(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(uploads.size(), c.uploaded ? 1u : 0u);
  }
}

TEST_F(Processing, the_update_gate_stops_the_local_road_only) {
  // Paused before the dispatch, so the job meets the closed gate when it starts. It fails at once
  // with the update text and doesn't wait for the gate to open.
  processing_gate(h.app()).paused = true;
  stage("tease", "a1");
  spawn_action_dispatch(h.app());
  ASSERT_TRUE(h.wait_for_phase(kPet, "tease", ActionPhase::failed));
  processing_gate(h.app()).paused = false;
  EXPECT_EQ(h.state(kPet, "tease").error, std::string(kUpdateWaiting));
  // A refused job must not stay counted as active in the gate.
  EXPECT_EQ(processing_gate(h.app()).active.load(), 0u);
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
