#pragma once

#include <action_lifecycle/runtime.h>
#include <core/named_mutex.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillow::action_lifecycle {

struct QueuedJob {
  std::string pet_id;
  std::string action_key;
  std::string attempt_id;
  GenerationMode generation_mode = GenerationMode::Real;
  bool force_new = false;
  bool rekey = false;
  bool operator==(const QueuedJob&) const = default;
};

struct ActionQueue {
  std::deque<QueuedJob> waiting;                      // first in, first out
  std::unordered_map<std::string, QueuedJob> active;  // attempt id -> job; one slot each
};

// Both queues behind the queue lock. It is taken after the RuntimeStates
// lock, never before it, and held only for list and map operations.
struct ActionQueues {
  NamedMutex mutex{"queue lock"};
  ActionQueue generation;
  ActionQueue processing;
};

ActionQueues& action_queues(App& app);  // created on first use

// With the queue lock held.
bool queue_holds_action(const ActionQueue& queue, std::string_view pet_id, std::string_view action_key);
std::optional<QueuedJob> insert_active_job(ActionQueue& queue, QueuedJob job);
std::optional<QueuedJob> remove_active_job(ActionQueue& queue, const std::string& attempt_id);
std::vector<QueuedJob> take_startable_jobs(ActionQueue& queue, std::size_t limit);

// Taking the queue lock themselves.
bool release_generation_slot(App& app, const std::string& attempt_id);
void release_processing_slot(App& app, const std::string& attempt_id);  // starts a pass when it was there
void drop_waiting_attempt(App& app, const std::string& attempt_id);
bool generation_slot_held(App& app, const std::string& attempt_id);

// A signed-in user whose role is exactly "admin".
bool signed_in_admin(App& app);
// 8 for an administrator, else 1.
std::size_t generation_limit(App& app);

// Queues the job and applies its event (UserQueued or StageForProcessing)
// with the RuntimeStates lock held by the caller; a busy action or one that
// already has a job in a queue answers its state unchanged.
Result<ActionState> enqueue_attempt(App& app, ActionStateMap& map, const ActionState& state, QueuedJob job,
                                    const AttemptEvent& event);

// The request of a generation job that waits (user_queued or starting),
// kept in the action's row so that a start after a crash resumes it. The
// apply step clears it when the attempt leaves those phases.
struct TeachRequest {
  std::string pet_id, action_key;
  GenerationMode mode = GenerationMode::Real;
  bool force_new = false;
  std::int64_t requested_at_ms = 0;
};
Result<> record_teach_request(App& app, const QueuedJob& job);
Result<> clear_teach_request(App& app, const std::string& pet_id, const std::string& action_key);
// Every stored request, oldest first.
Result<std::vector<TeachRequest>> stored_teach_requests(App& app);

// Starts one dispatch pass on the runtime; does not wait for it.
void spawn_action_dispatch(App& app);
// The pass itself.
void start_queued_jobs(App& app);

// What a pass starts for each job it takes. Setup wires the real bodies
// (generation start, processing job); tests may replace them.
struct DispatchTargets {
  std::function<void(AppHandle, QueuedJob)> generation;
  std::function<void(AppHandle, QueuedJob)> processing;
};
void set_dispatch_targets(App& app, DispatchTargets targets);

}  // namespace quillow::action_lifecycle
