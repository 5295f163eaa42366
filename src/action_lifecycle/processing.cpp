/*
 * Carries out the local processing of a job taken by a dispatch pass and turns its result into a
 * final Ready or Fail event. The job is first checked against the action's current state and moved
 * on with BeginProcessing; then a worker on the blocking pool either installs a playable ZIP or
 * takes the local road. A shared slot guard travels along the whole way, so the processing slot is
 * released wherever the job ends. The gate counts runs of the local road, and the busy set holds
 * the stop source of each running attempt.
 */
#include <action_lifecycle/processing.h>

#include <action_lifecycle/services.h>
#include <core/native_log.h>
#include <core/text.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>
#include <store/pets.h>

namespace quillow::action_lifecycle {

void register_processing_gate(App& app) { app.state().manage(std::make_shared<ProcessingGate>()); }

ProcessingGate& processing_gate(const App& app) { return app.state().get<ProcessingGate>(); }

// Created on first use, so it needs no setup step, unlike the gate.
BusySet& busy_set(App& app) {
  if (auto existing = app.state().try_get<BusySet>()) return *existing;
  return *app.state().manage(std::make_shared<BusySet>());
}

namespace {

inline constexpr std::string_view kEndedWithoutResult = "Local processing ended without a result.";

// The job's processing slot. Whoever holds it last releases the slot, once.
// A worker that ends without its final event (dropped, or an exception)
// also fails the attempt, so the action never stays busy until a restart.
class ProcessingSlotGuard {
 public:
  ProcessingSlotGuard(AppHandle app, std::string attempt_id)
      : app_(std::move(app)), attempt_id_(std::move(attempt_id)) {}
  // A copy would release the same slot a second time; sharing goes through the shared_ptr instead.
  ProcessingSlotGuard(const ProcessingSlotGuard&) = delete;
  ProcessingSlotGuard& operator=(const ProcessingSlotGuard&) = delete;
  // Without a started worker, or after its final event, this just releases the slot. A worker that
  // started but did not finish also gets a Fail event and loses its busy entry first.
  ~ProcessingSlotGuard() {
    if (!app_) return;
    // An exception leaving a destructor would end the program. Swallowing it here also lets the
    // slot be released below.
    try {
      if (worker_ && !finished_) {
        (void)apply_action_event(*app_, worker_->pet_id, worker_->action_key,
                                 events::Fail{attempt_id_, std::string(kEndedWithoutResult)});
        auto& busy = busy_set(*app_);
        std::lock_guard lock(busy.mutex);
        busy.attempts.erase(attempt_id_);
      }
    } catch (...) {
    }
    release_processing_slot(*app_, attempt_id_);
  }

  void worker_started(const ActionState& state) { worker_ = state; }
  void finished() { finished_ = true; }

 private:
  AppHandle app_;
  std::string attempt_id_;
  std::optional<ActionState> worker_;
  bool finished_ = false;
};

// Decrements the local-road counter on every way out.
struct LocalRoadTicket {
  ProcessingGate& gate;
  ~LocalRoadTicket() { gate.active.fetch_sub(1); }
};

Result<std::string> run_local_road(AppHandle app, const ActionState& state, bool rekey, std::stop_token cancel) {
  auto& gate = processing_gate(*app);
  if (gate.paused.load()) return std::unexpected(std::string(kUpdateWaiting));
  gate.active.fetch_add(1);
  LocalRoadTicket ticket{gate};
  // The second look closes a gap. If `paused` is set after the first look, the waiting side may
  // read 0 in `active` just before the increment; this run then sees the pause here, and the
  // ticket takes the count back.
  if (gate.paused.load()) return std::unexpected(std::string(kUpdateWaiting));

  if (auto adopted = store::require_adopted_pet(store::database_state(*app), state.pet_id); !adopted) {
    return std::unexpected(adopted.error());
  }
  if (!store::is_valid_action_key(state.action_key)) return std::unexpected(std::string("Invalid action clip"));
  // A task id names a cache file: it must be a UUID before it reaches a path.
  if (state.task_id && !is_uuid_text(*state.task_id)) return std::unexpected(std::string("Invalid task id"));
  auto pet = store::PetId::parse(state.pet_id);
  if (!pet) return std::unexpected("Invalid pet id: " + state.pet_id);
  if (auto ensured = store::database_state(*app).with_connection([&](store::Connection& connection) {
        return store::ensure_pet_action_row(connection, *pet, state.action_key);
      });
      !ensured) {
    return std::unexpected(ensured.error());
  }
  std::optional<std::string> source_url;
  // The first address that is not blank wins, trimmed. With an input_url of two spaces and a
  // raw_url of " u ", the source is "u".
  for (const auto* candidate : {&state.input_url, &state.raw_url}) {
    if (*candidate && !trim(**candidate).empty()) {
      source_url = std::string(trim(**candidate));
      break;
    }
  }
  if (!source_url) {
    auto stored = store::database_state(*app).with_connection([&](store::Connection& connection) {
      return store::read_pet_action_raw_url(connection, state.pet_id, state.action_key);
    });
    // A failed read is no error here: the source stays empty and the fetch service is called
    // without one.
    if (stored) source_url = *stored;
  }
  const auto& fetch = lifecycle_services(*app).fetch_action_source;
  if (!fetch) return std::unexpected(std::string("Local processing is not available."));
  LifecycleServices::WorkerInput input{state.pet_id,  state.action_key, state.attempt_id.value_or(""),
                                       state.task_id, source_url,       state.source_descriptor,
                                       rekey,         std::move(cancel)};
  return fetch(app, input);
}

// Picks the road by the state's source. The local road alone passes through the processing gate.
Result<std::string> run_roads(AppHandle app, const ActionState& state, bool rekey, std::stop_token cancel) {
  if (state.source == ActionSource::PlayableZip) {
    std::optional<std::string> url;
    for (const auto* candidate : {&state.input_url, &state.raw_url}) {
      if (*candidate) {
        url = std::string(trim(**candidate));
        break;
      }
    }
    if (!url || url->empty()) return std::unexpected(std::string("Missing playable ZIP URL."));
    const auto& install = lifecycle_services(*app).install_playable_zip;
    if (!install) return std::unexpected(std::string("Playable ZIP installation is not available."));
    LifecycleServices::WorkerInput input{
        state.pet_id, state.action_key, state.attempt_id.value_or(""), state.task_id, url, state.source_descriptor,
        rekey,        std::move(cancel)};
    return install(app, input, *url);
  }
  return run_local_road(app, state, rekey, std::move(cancel));
}

// The order matters: final event, then finished, upload, busy entry, dispatch, and last the guard.
// The action's state is thus settled before another job can take the slot.
void process_action_task(AppHandle app, ActionState state, std::shared_ptr<ProcessingSlotGuard> guard, bool rekey,
                         std::stop_token cancel) {
  const std::string attempt_id = state.attempt_id.value_or("");
  Result<std::string> outcome = std::unexpected(std::string(kEndedWithoutResult));
  try {
    outcome = run_roads(app, state, rekey, std::move(cancel));
  } catch (const std::exception& e) {
    // An exception of another type passes through this function; the guard, not yet marked
    // finished, then fails the attempt.
    outcome = std::unexpected(std::string(e.what()));
  }
  // Ready carries the attempt id here, which makes the apply step write the clip's paths to the
  // row.
  AttemptEvent ending = outcome ? AttemptEvent(events::Ready{attempt_id, *outcome})
                                : AttemptEvent(events::Fail{attempt_id, outcome.error()});
  auto applied = apply_action_event(*app, state.pet_id, state.action_key, ending);
  if (!applied) {
    // The result could not be applied, for example because the row was not written. A Fail is
    // tried instead so the action does not stay busy; if that fails as well, its error is dropped.
    action_debug_log("local result failed: " + applied.error());
    (void)apply_action_event(*app, state.pet_id, state.action_key, events::Fail{attempt_id, applied.error()});
  }
  guard->finished();
  if (outcome && state.source != ActionSource::PlayableZip &&
      (!store::is_custom_action_key(state.action_key) || rekey)) {
    // Reached after a success that was not a playable ZIP. A custom action gets here on a rekey
    // alone, other actions after each successful run.
    if (const auto& upload = lifecycle_services(*app).spawn_zip_upload) {
      upload(app, state.pet_id, state.action_key, *outcome, state.task_id);
    }
  }
  {
    auto& busy = busy_set(*app);
    std::lock_guard lock(busy.mutex);
    busy.attempts.erase(attempt_id);
  }
  spawn_action_dispatch(*app);
  // The guard goes last: the slot is released after the final event.
}

void start_processing_worker(AppHandle app, ActionState state, std::shared_ptr<ProcessingSlotGuard> guard, bool rekey) {
  const std::string attempt_id = state.attempt_id.value_or("");
  std::stop_token cancel;
  {
    auto& busy = busy_set(*app);
    std::lock_guard lock(busy.mutex);
    // The insertion doubles as the test for a worker already running this attempt: an existing
    // entry is left alone and no second worker starts.
    auto [entry, fresh] = busy.attempts.try_emplace(attempt_id);
    if (!fresh) return;  // the guard releases the slot
    // The token shares the stop state with the entry's source, so it stays usable after the entry
    // is erased.
    cancel = entry->second.get_token();
  }
  // Marked after the busy entry is won. A duplicate that returned above must not have its guard
  // fail the attempt that another worker is running.
  guard->worker_started(state);
  // The worker waits on downloads and the media job: it runs on the
  // blocking pool, so the runtime's workers stay free.
  app->runtime().spawn_blocking(
      [app, state = std::move(state), guard = std::move(guard), rekey, cancel = std::move(cancel)]() mutable {
        // Moving the guard leaves the task with the last reference, so the slot is released when
        // the task ends and not when the pool discards the closure.
        process_action_task(std::move(app), std::move(state), std::move(guard), rekey, std::move(cancel));
      });
}

}  // namespace

void cancel_processing(App& app, const std::string& attempt_id) {
  auto& busy = busy_set(app);
  std::lock_guard lock(busy.mutex);
  // The stop is a request, and the entry stays until the worker ends. Stop callbacks run on this
  // thread with the busy-set lock held, so they must not take that lock.
  if (auto entry = busy.attempts.find(attempt_id); entry != busy.attempts.end()) entry->second.request_stop();
}

void run_processing_job(AppHandle app, QueuedJob job) {
  // Made before the checks, so each early return below releases the slot.
  auto guard = std::make_shared<ProcessingSlotGuard>(app, job.attempt_id);
  auto fail = [&](const std::string& text) {
    (void)apply_action_event(*app, job.pet_id, job.action_key, events::Fail{job.attempt_id, text});
  };
  auto state = read_action_state(*app, job.pet_id, job.action_key);
  if (!state) return fail(state.error());
  // The job is stale: the action was reset or has a newer attempt since it was queued. That is no
  // failure, so no event is sent.
  if (state->phase != ActionPhase::process_queued || state->attempt_id != job.attempt_id) return;
  auto begun = apply_action_event(*app, job.pet_id, job.action_key, events::BeginProcessing{job.attempt_id});
  if (!begun) return fail(begun.error());
  // An ignored BeginProcessing also returns success with the old state, so the phase and the
  // attempt are checked before a worker starts.
  if ((begun->phase == ActionPhase::downloading || begun->phase == ActionPhase::processing) &&
      begun->attempt_id == job.attempt_id) {
    return start_processing_worker(app, std::move(*begun), std::move(guard), job.rekey);
  }
  fail("Could not start local processing.");
}

}  // namespace quillow::action_lifecycle
