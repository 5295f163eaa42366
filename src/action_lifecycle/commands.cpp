/*
 * Serves the action commands of the router and puts unfinished work back in motion after a start.
 * Handlers read their arguments, call a function that works on the shared state map, and turn the
 * outcome into JSON or a command error. The map is used only under the runtime states lock; where
 * the queue or busy mutex is needed too, it is taken second, and new code must keep that order. At
 * start the states are hydrated and the poller started before stored cloud tasks resume, while
 * stored teach requests have their own entry point because they need a signed-in account.
 */
#include <action_lifecycle/commands.h>

#include <action_lifecycle/poller.h>
#include <action_lifecycle/processing.h>
#include <action_lifecycle/queues.h>
#include <action_lifecycle/teach.h>
#include <auth/auth_controller.h>
#include <core/native_log.h>
#include <core/router.h>
#include <core/text.h>
#include <net/service_error.h>
#include <store/pet_id.h>

namespace quillow::action_lifecycle {

Result<Json> list_action_states(App& app, std::string_view raw_pet_id) {
  std::string pet_id(trim(raw_pet_id));
  // States are keyed by the canonical id; a text that is no UUID has none.
  auto canonical = store::normalize_pet_id(pet_id);
  // Taken before the id is judged, so a failed lock is an error even for an id that would give an
  // empty list. It is held until the array is built, so all listed states belong to one moment.
  auto locked = runtime_states_state(app).lock();
  if (!locked) return std::unexpected(locked.error());
  Json out = Json::array();
  if (!canonical) return out;
  auto& map = locked->map();
  if (auto hydrated = hydrate_action_states(app, map, *canonical); !hydrated) return std::unexpected(hydrated.error());
  // The map is shared by all pets and may hold others from earlier calls, so it is filtered by pet
  // here.
  for (const auto& [key, state] : map) {
    if (key.pet_id == *canonical) out.push_back(action_state_to_json(state));
  }
  return out;
}

namespace {
// The map's lock must be held by the caller, as entry points into the map. A job without an entry
// is still listed, with a null phase. The entry is found by pet and action, and its attempt is not
// compared with the job's.
Json lane_items(const std::vector<QueuedJob>& jobs, const ActionStateMap& map) {
  Json items = Json::array();
  for (const auto& job : jobs) {
    Json item = Json::object();
    item["attemptId"] = job.attempt_id;
    item["petId"] = job.pet_id;
    item["actionKey"] = job.action_key;
    const auto* entry = find_action_entry(map, job.pet_id, job.action_key);
    item["phase"] = entry ? Json(phase_name(entry->phase)) : Json(nullptr);
    items.push_back(std::move(item));
  }
  return items;
}
}  // namespace

Result<Json> teach_queue_snapshot(App& app) {
  // Checked before any lock is taken, so a refused caller never waits for or holds up the queues.
  if (!signed_in_admin(app)) return std::unexpected(std::string("queue:forbidden"));
  auto locked = runtime_states_state(app).lock();
  if (!locked) return std::unexpected(locked.error());
  // In order: generation active, generation waiting, processing active, processing waiting. Jobs
  // are copied so that the queue mutex is free again before the JSON is built.
  std::vector<QueuedJob> lanes[4];
  {
    auto& queues = action_queues(app);
    std::lock_guard lock(queues.mutex);
    for (const auto& [id, job] : queues.generation.active) lanes[0].push_back(job);
    lanes[1].assign(queues.generation.waiting.begin(), queues.generation.waiting.end());
    for (const auto& [id, job] : queues.processing.active) lanes[2].push_back(job);
    lanes[3].assign(queues.processing.waiting.begin(), queues.processing.waiting.end());
  }
  const auto limit = generation_limit(app);
  const auto& map = locked->map();
  Json out = Json::object();
  Json generation = Json::object();
  generation["active"] = lane_items(lanes[0], map);
  generation["waiting"] = lane_items(lanes[1], map);
  generation["concurrencyLimit"] = limit;
  Json processing = Json::object();
  processing["active"] = lane_items(lanes[2], map);
  processing["waiting"] = lane_items(lanes[3], map);
  // A fixed number, not read from the queue; it has to follow if the processing lane's capacity
  // changes.
  processing["concurrencyLimit"] = 1;
  out["generation"] = std::move(generation);
  out["processing"] = std::move(processing);
  {
    // Read under its own mutex after the lanes were copied, so the flag may describe a slightly
    // later moment than they do.
    auto& busy = busy_set(app);
    std::lock_guard lock(busy.mutex);
    out["pipelineWorkerBusy"] = !busy.attempts.empty();
  }
  return out;
}

void register_commands(Router& router) {
  router.add("teach_action", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    QUILLOW_TRY(action_key, inv.args.string("actionKey"));
    QUILLOW_TRY(mode, inv.args.optional_string("mode"));
    QUILLOW_TRY(force_new, inv.args.optional_bool("forceNew"));
    QUILLOW_TRY(rekey, inv.args.optional_bool("rekey"));
    // The ids go on as received, and an absent forceNew or rekey counts as false. Errors of this
    // command pass through service_command_error, unlike those of the other three.
    auto state = teach_action_task(inv.app, pet_id, action_key, mode, force_new.value_or(false), rekey.value_or(false));
    if (!state) return net::service_command_error(state.error());
    return action_state_to_json(*state);
  });
  router.add("cancel_action_attempt", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    QUILLOW_TRY(action_key, inv.args.string("actionKey"));
    // A malformed id is an error here, while list_action_states answers it with an empty list.
    auto canonical = store::normalize_pet_id(trim(pet_id));
    if (!canonical) return command_error(canonical.error());
    auto state = cancel_waiting_attempt(inv.app, *canonical, std::string(trim(action_key)));
    if (!state) return command_error(state.error());
    return action_state_to_json(*state);
  });
  router.add("list_action_states", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    auto states = list_action_states(inv.app, pet_id);
    if (!states) return command_error(states.error());
    return *states;
  });
  router.add("get_teach_queue_snapshot", RunKind::task, [](Invocation& inv) -> CommandResult {
    auto snapshot = teach_queue_snapshot(inv.app);
    if (!snapshot) return command_error(snapshot.error());
    return *snapshot;
  });
}

// Works in two passes: candidates are copied under one lock, then each is resumed under a lock of
// its own. Events are thus never applied while the map is being iterated, and other users of the
// map get a turn between tasks.
void resume_cloud_tasks(App& app) {
  std::vector<ActionState> stored;
  {
    auto locked = runtime_states_state(app).lock();
    if (!locked) return;
    if (!hydrate_action_states(app, locked->map(), std::nullopt)) return;
    for (const auto& [key, state] : locked->map()) {
      // A failed state that still has a task id is collected; one already generating is not, since
      // its attempt is running.
      if (state.task_id && !is_busy(state.phase)) stored.push_back(state);
    }
  }
  for (const auto& copy : stored) {
    const std::string attempt_id = new_attempt_id();
    auto locked = runtime_states_state(app).lock();
    if (!locked) continue;
    {
      // The check and the insert share one hold of the mutex, so no other job for the action can
      // slip in between. The block ends before the event is applied, which needs only the states
      // lock.
      auto& queues = action_queues(app);
      std::lock_guard lock(queues.mutex);
      if (queue_holds_action(queues.generation, copy.pet_id, copy.action_key) ||
          queue_holds_action(queues.processing, copy.pet_id, copy.action_key)) {
        continue;
      }
      // A resumed task takes its slot at once, whatever the limit.
      (void)insert_active_job(queues.generation,
                              QueuedJob{copy.pet_id, copy.action_key, attempt_id, GenerationMode::Real, false, false});
    }
    auto resumed = apply_action_event_locked(app, locked->map(), copy.pet_id, copy.action_key,
                                             events::ResumeCloudTask{attempt_id, *copy.task_id, GenerationMode::Real});
    // The slot was taken before the event, so each outcome that does not adopt this attempt must
    // give it back. A call can succeed and still return a state with another attempt id, hence the
    // second test.
    if (!resumed) {
      (void)release_generation_slot(app, attempt_id);
      action_debug_log("restore failed: " + resumed.error());
    } else if (resumed->attempt_id != attempt_id) {
      (void)release_generation_slot(app, attempt_id);  // not resumed: no slot may stay taken
    }
    wake_poller(app);
  }
}

void resume_teach_requests(App& app) {
  // Without a signed-in account nothing is queued or dispatched, and the stored requests stay as
  // they are.
  if (auth::auth_controller(app)->account_state_snapshot().status != auth::AccountState::Status::signed_in) return;
  auto requests = stored_teach_requests(app);
  if (!requests) {
    action_debug_log("restore failed: " + requests.error());
    return;
  }
  for (const auto& request : *requests) {
    auto locked = runtime_states_state(app).lock();
    if (!locked) return;
    auto& map = locked->map();
    if (!hydrate_action_states(app, map, request.pet_id)) continue;
    const auto* entry = find_action_entry(map, request.pet_id, request.action_key);
    // A copy, so the values tested below stay the same when enqueue_attempt is handed the map.
    const ActionState current = entry ? *entry : fresh_action_state(request.pet_id, request.action_key);
    // A stored task went on instead: the request is done.
    if (current.task_id) {
      (void)clear_teach_request(app, request.pet_id, request.action_key);
      continue;
    }
    // An attempt runs already (an earlier pass, or a teach since the start):
    // the row's request is its own, and it clears it when it starts.
    if (is_busy(current.phase)) continue;
    // The job and the event carry the same id, which ties the queue entry to the state it belongs
    // to.
    const std::string attempt_id = new_attempt_id();
    auto queued = enqueue_attempt(
        app, map, current,
        QueuedJob{request.pet_id, request.action_key, attempt_id, request.mode, request.force_new, false},
        events::UserQueued{attempt_id, request.mode});
    if (!queued) action_debug_log("restore failed: " + queued.error());
  }
  // Called once after the loop, when the last states lock is released, so one dispatch covers all
  // the requests queued above.
  spawn_action_dispatch(app);
}

void spawn_teach_request_resume(App& app) {
  // The task may run after this function has returned, so it owns a cloned handle instead of
  // capturing the reference.
  app.runtime().spawn([handle = clone_app_handle(app)] { resume_teach_requests(*handle); });
}

void start_action_lifecycle(App& app) {
  // The lock ends with this if, before resume_cloud_tasks takes it again. A failed restore is
  // logged and does not stop the poller or the dispatch from starting.
  if (auto locked = runtime_states_state(app).lock()) {
    if (auto restored = hydrate_action_states(app, locked->map(), std::nullopt); !restored) {
      action_debug_log("restore failed: " + restored.error());
    }
  }
  start_cloud_task_poller(app);
  resume_cloud_tasks(app);
  spawn_action_dispatch(app);
}

}  // namespace quillow::action_lifecycle
