/*
 * Holds generation and processing jobs in two queues, each with a waiting list and a set of active
 * slots, and turns waiting jobs into running tasks. An attempt is enqueued together with its state
 * event; a dispatch pass later moves jobs from the front of the waiting list into free slots and
 * spawns a task for each. A slot stays taken until it is released by attempt id, and a further
 * pass then refills it. Both queues share one mutex; code that also needs the runtime states lock
 * takes that one first. Generation requests are stored in the database as well, so they can be
 * read back after a restart.
 */
#include <action_lifecycle/queues.h>

#include <action_lifecycle/generation.h>
#include <action_lifecycle/processing.h>
#include <auth/auth_controller.h>
#include <store/database.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>

#include <algorithm>

namespace quillow::action_lifecycle {

namespace {
struct RegisteredTargets {
  DispatchTargets targets;
};
}  // namespace

// Created on first use, so no setup call has to come before the first enqueue or release.
ActionQueues& action_queues(App& app) {
  if (auto existing = app.state().try_get<ActionQueues>()) return *existing;
  return *app.state().manage(std::make_shared<ActionQueues>());
}

void set_dispatch_targets(App& app, DispatchTargets targets) {
  app.state().manage(std::make_shared<RegisteredTargets>(RegisteredTargets{std::move(targets)}));
}

// The caller holds the queues' mutex. Jobs match on pet and action, not on attempt id, so a second
// attempt for the same action counts as already held.
bool queue_holds_action(const ActionQueue& queue, std::string_view pet_id, std::string_view action_key) {
  for (const auto& [id, job] : queue.active) {
    if (job.pet_id == pet_id && job.action_key == action_key) return true;
  }
  for (const auto& job : queue.waiting) {
    if (job.pet_id == pet_id && job.action_key == action_key) return true;
  }
  return false;
}

std::optional<QueuedJob> insert_active_job(ActionQueue& queue, QueuedJob job) {
  // The job is passed as a copy here, because the original is still needed below when the attempt
  // id is already present.
  auto [it, inserted] = queue.active.try_emplace(job.attempt_id, job);
  if (inserted) return std::nullopt;
  auto previous = std::move(it->second);
  it->second = std::move(job);
  return previous;
}

std::optional<QueuedJob> remove_active_job(ActionQueue& queue, const std::string& attempt_id) {
  // An unknown id gives an empty node, so releasing the same attempt twice reports nothing the
  // second time.
  auto node = queue.active.extract(attempt_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// Fills free slots in waiting order; the caller holds the mutex. With a limit of 8, 6 active and 5
// waiting, it takes 2 and leaves 3. If the limit falls to 1 while 3 are active, nothing is taken
// until all 3 have been released.
std::vector<QueuedJob> take_startable_jobs(ActionQueue& queue, std::size_t limit) {
  std::vector<QueuedJob> taken;
  while (queue.active.size() < limit && !queue.waiting.empty()) {
    QueuedJob job = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    (void)insert_active_job(queue, job);
    taken.push_back(std::move(job));
  }
  return taken;
}

// Tells whether the slot was held but starts no pass; a caller that gets true spawns one so the
// free slot is used.
bool release_generation_slot(App& app, const std::string& attempt_id) {
  auto& queues = action_queues(app);
  std::lock_guard lock(queues.mutex);
  return remove_active_job(queues.generation, attempt_id).has_value();
}

void release_processing_slot(App& app, const std::string& attempt_id) {
  bool removed = false;
  {
    auto& queues = action_queues(app);
    std::lock_guard lock(queues.mutex);
    removed = remove_active_job(queues.processing, attempt_id).has_value();
  }
  // Spawned after the mutex is released, and only when a slot really came free.
  if (removed) spawn_action_dispatch(app);
}

// Looks at waiting jobs only; a job that already holds a slot keeps it.
void drop_waiting_attempt(App& app, const std::string& attempt_id) {
  auto& queues = action_queues(app);
  std::lock_guard lock(queues.mutex);
  for (auto* queue : {&queues.generation, &queues.processing}) {
    std::erase_if(queue->waiting, [&](const QueuedJob& job) { return job.attempt_id == attempt_id; });
  }
}

bool generation_slot_held(App& app, const std::string& attempt_id) {
  auto& queues = action_queues(app);
  std::lock_guard lock(queues.mutex);
  return queues.generation.active.contains(attempt_id);
}

bool signed_in_admin(App& app) {
  const auto state = auth::auth_controller(app)->account_state_snapshot();
  return state.status == auth::AccountState::Status::signed_in && state.user && state.user->role &&
         *state.user->role == "admin";
}

// Read anew in each pass, so a sign-in, sign-out or role change counts from the next pass on and
// leaves running jobs alone.
std::size_t generation_limit(App& app) { return signed_in_admin(app) ? 8 : 1; }

Result<ActionState> enqueue_attempt(App& app, ActionStateMap& map, const ActionState& state, QueuedJob job,
                                    const AttemptEvent& event) {
  // A busy action keeps its current attempt: the new job is dropped and the unchanged state is the
  // answer.
  if (is_busy(state.phase)) return state;
  // The event type picks the queue: UserQueued goes to generation, any other event to processing.
  const bool generation = std::holds_alternative<events::UserQueued>(event);
  // Copied now because the job is moved into the queue before the id is needed again.
  const std::string attempt_id = job.attempt_id;
  auto& queues = action_queues(app);
  {
    // The mutex covers only this look at the queues and is let go before the database write below.
    std::lock_guard lock(queues.mutex);
    if (queue_holds_action(queues.generation, job.pet_id, job.action_key) ||
        queue_holds_action(queues.processing, job.pet_id, job.action_key)) {
      return state;
    }
  }
  // A waiting generation outlives a crash in its row, to be resumed at start-up.
  if (generation) {
    if (auto recorded = record_teach_request(app, job); !recorded) return std::unexpected(recorded.error());
  }
  {
    // The job joins the queue before its event is applied. A pass cannot take it in between,
    // because it needs the runtime states lock, which the caller holds for `map`.
    std::lock_guard lock(queues.mutex);
    (generation ? queues.generation : queues.processing).waiting.push_back(std::move(job));
  }
  auto result = apply_action_event_locked(app, map, state.pet_id, state.action_key, event);
  // Success alone is not enough: the state must carry this attempt's id and be in a queued phase,
  // or the event did not take effect for this job.
  const bool queued = result && result->attempt_id == attempt_id &&
                      (result->phase == ActionPhase::user_queued || result->phase == ActionPhase::process_queued);
  // A refused or failed event leaves no job and no request behind.
  if (!queued) {
    drop_waiting_attempt(app, attempt_id);
    if (generation) (void)clear_teach_request(app, state.pet_id, state.action_key);
  }
  return result;
}

namespace {

// Accepts an id only when parsing and printing it gives back the same text, so one pet cannot be
// stored under two spellings.
std::optional<store::PetId> canonical_pet(const std::string& pet_id) {
  auto pet = store::PetId::parse(pet_id);
  if (!pet || pet->str() != pet_id) return std::nullopt;
  return *pet;
}

}  // namespace

Result<> record_teach_request(App& app, const QueuedJob& job) {
  auto pet = canonical_pet(job.pet_id);
  if (!pet) return std::unexpected("Invalid pet id: " + job.pet_id);
  Json request = Json::object();
  request["mode"] = mode_name(job.generation_mode);
  request["forceNew"] = job.force_new;
  request["requestedAtMs"] = store::now_ms();
  return store::database_state(app).with_connection([&](store::Connection& connection) -> Result<> {
    // One transaction covers both steps, so a failed write does not leave a newly made row without
    // its request.
    return store::transaction(connection, [&]() -> Result<> {
      if (auto ensured = store::ensure_pet_action_row(connection, *pet, job.action_key); !ensured) return ensured;
      return store::set_pet_action_teach_request(connection, job.pet_id, job.action_key, request.dump());
    });
  });
}

Result<> clear_teach_request(App& app, const std::string& pet_id, const std::string& action_key) {
  return store::database_state(app).with_connection([&](store::Connection& connection) {
    return store::set_pet_action_teach_request(connection, pet_id, action_key, std::nullopt);
  });
}

Result<std::vector<TeachRequest>> stored_teach_requests(App& app) {
  // Rows are copied out under the connection; parsing and sorting happen after it is given back.
  auto rows = store::database_state(app).with_connection(
      [&](store::Connection& connection) -> Result<std::vector<std::pair<ActionKey, std::string>>> {
        auto stored = store::read_teach_requests(connection);
        if (!stored) return std::unexpected(stored.error());
        std::vector<std::pair<ActionKey, std::string>> found;
        for (auto& row : *stored) {
          found.push_back({{std::move(row.pet_id), std::move(row.action_key)}, std::move(row.request)});
        }
        return found;
      });
  if (!rows) return std::unexpected(rows.error());
  std::vector<TeachRequest> requests;
  for (auto& [key, text] : *rows) {
    // Written by this program; a text it cannot read asks for a plain real generation.
    const Json parsed = Json::parse(text, nullptr, false);
    // These defaults stand for any field that is absent or of the wrong type. A time of 0 puts
    // such a request ahead of the dated ones.
    TeachRequest request{key.pet_id, key.action_key, GenerationMode::Real, false, 0};
    if (parsed.is_object()) {
      if (parsed.value("mode", "") == "mock") request.mode = GenerationMode::Mock;
      if (const auto it = parsed.find("forceNew"); it != parsed.end() && it->is_boolean()) request.force_new = *it;
      if (const auto it = parsed.find("requestedAtMs"); it != parsed.end() && it->is_number_integer()) {
        request.requested_at_ms = it->get<std::int64_t>();
      }
    }
    requests.push_back(std::move(request));
  }
  // Stable, so requests with the same time keep the order in which the database returned them.
  std::stable_sort(requests.begin(), requests.end(),
                   [](const TeachRequest& a, const TeachRequest& b) { return a.requested_at_ms < b.requested_at_ms; });
  return requests;
}

void spawn_action_dispatch(App& app) {
  app.runtime().spawn([handle = clone_app_handle(app)] { start_queued_jobs(*handle); });
}

void start_queued_jobs(App& app) {
  std::vector<QueuedJob> generation, processing;
  {
    auto locked = runtime_states_state(app).lock();
    // When the lock cannot be had, the pass ends before taking any job, and all of them stay
    // waiting.
    if (!locked) return;
    const auto limit = generation_limit(app);
    auto& queues = action_queues(app);
    {
      std::lock_guard lock(queues.mutex);
      generation = take_startable_jobs(queues.generation, limit);
    }
    {
      std::lock_guard lock(queues.mutex);
      // Processing runs one job at a time, whatever the account's generation limit is.
      processing = take_startable_jobs(queues.processing, 1);
    }
  }
  auto targets = app.state().try_get<RegisteredTargets>();
  auto handle = clone_app_handle(app);
  // The jobs already hold their slots here, and both locks are released, so a started task can
  // take them itself.
  for (auto& job : generation) {
    app.runtime().spawn([handle, job = std::move(job), targets] {
      // A registered target replaces the built-in runner; with none set, the job goes to
      // `run_action_dispatch`.
      if (targets && targets->targets.generation) targets->targets.generation(handle, job);
      else run_action_dispatch(handle, job);
    });
  }
  for (auto& job : processing) {
    app.runtime().spawn([handle, job = std::move(job), targets] {
      if (targets && targets->targets.processing) targets->targets.processing(handle, job);
      else run_processing_job(handle, job);
    });
  }
}

}  // namespace quillow::action_lifecycle
