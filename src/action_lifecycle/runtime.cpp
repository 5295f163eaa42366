/*
 * Holds the action states in memory and applies events to them. An event loads the pet's rows when
 * the action is not in the map, computes the next state, writes the row if something stored there
 * changed, and then replaces the map entry. After that come the effects: windows are told, the
 * poller is woken, and jobs move between the queues. Writing the row before the map means a failed
 * write leaves memory as it was. All this happens under the RuntimeStates lock, with the queue and
 * busy-set locks taken inside it; a reset follows the same order and also handles clip files and
 * queued jobs.
 */
#include <action_lifecycle/runtime.h>

#include <action_lifecycle/poller.h>
#include <action_lifecycle/processing.h>
#include <action_lifecycle/queues.h>
#include <action_lifecycle/services.h>
#include <action_lifecycle/stage_timing.h>
#include <action_lifecycle/transitions.h>
#include <clip_files/layout.h>
#include <core/crypto.h>
#include <core/native_log.h>
#include <core/text.h>
#include <store/database.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>

#include <cstdio>

namespace quillow::action_lifecycle {

std::size_t ActionKeyHash::operator()(const ActionKey& key) const noexcept {
  const std::size_t a = std::hash<std::string>{}(key.pet_id);
  // A plain XOR of the two hashes would be 0 for any pair of equal texts and the same for a
  // swapped pair; the shifts and the addition break that symmetry.
  return a ^ (std::hash<std::string>{}(key.action_key) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

RuntimeStates::Locked::~Locked() {
  // More exceptions in flight than were noted in the guard means it is being destroyed by
  // unwinding, so the map may be half changed. A guard whose lock was moved away is skipped. The
  // flag is set while the mutex is still held.
  if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
}

std::expected<RuntimeStates::Locked, std::string> RuntimeStates::lock() {
  Locked locked(*this);
  // Read after the mutex is taken, since the flag is written under it. Returning the error
  // destroys the guard and frees the mutex.
  if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
  return locked;
}

RuntimeStates& runtime_states_state(const App& app) { return app.state().get<RuntimeStates>(); }

void register_runtime_states(App& app) { app.state().manage(std::make_shared<RuntimeStates>()); }

// The pointer leads into the map, so it is good only while the caller holds the lock and the entry
// stays; copy the state to keep it longer.
const ActionState* find_action_entry(const ActionStateMap& map, std::string_view pet_id, std::string_view action_key) {
  auto it = map.find(ActionKey{std::string(pet_id), std::string(action_key)});
  return it == map.end() ? nullptr : &it->second;
}

void store_action_state(ActionStateMap& map, ActionKey key, ActionState state) {
  map.insert_or_assign(std::move(key), std::move(state));
}

// A task id outranks a clip. A row with a playable path and no task becomes ready at 100 percent;
// with both, it keeps the path but the phase of a fresh state, with a cloud source and the
// standard pipeline.
ActionState action_state_from_row(const store::StoredAction& row) {
  ActionState state = fresh_action_state(row.pet_id, row.action_key);
  state.raw_url = row.raw_url;
  state.playable_path = row.playable_path;  // the store keeps it only when loadable
  // A blank task id counts as none.
  if (row.task_id && !trim(*row.task_id).empty()) state.task_id = row.task_id;
  if (state.task_id) {
    state.source = ActionSource::Cloud;
    state.pipeline = standard_pipeline();
  } else if (state.playable_path) {
    state.phase = ActionPhase::ready;
    state.percent = 100;
  }
  return state;
}

// Without a pet id the rows of all pets are read. The caller holds the RuntimeStates lock during
// the database call, so the order is states first, then database.
Result<> hydrate_action_states(App& app, ActionStateMap& map, const std::optional<std::string>& pet_id) {
  std::optional<store::PetId> pet;
  if (pet_id) {
    auto parsed = store::PetId::parse(*pet_id);
    // Rows hold canonical ids only: a text that is no UUID names none of them.
    if (!parsed || parsed->str() != *pet_id) return {};
    pet = *parsed;
  }
  auto pets_dir = app.paths().pets_dir();
  if (!pets_dir) return std::unexpected(pets_dir.error());
  auto rows = store::database_state(app).with_connection(
      [&](store::Connection& connection) { return store::read_pet_action_rows(connection, *pets_dir, pet); });
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) {
    ActionKey key{row.pet_id, row.action_key};
    if (map.contains(key)) continue;  // memory wins over the table
    map.emplace(std::move(key), action_state_from_row(row));
  }
  return {};
}

Result<ActionState> read_action_state(App& app, const std::string& pet_id, const std::string& action_key) {
  auto locked = runtime_states_state(app).lock();
  if (!locked) return std::unexpected(locked.error());
  auto& map = locked->map();
  if (!find_action_entry(map, pet_id, action_key)) {
    // This loads all rows of the pet, so later reads of its other stored actions find them in the
    // map.
    if (auto hydrated = hydrate_action_states(app, map, pet_id); !hydrated) return std::unexpected(hydrated.error());
  }
  if (const auto* entry = find_action_entry(map, pet_id, action_key)) return *entry;
  // An action without a row gets a fresh state that is returned but not put in the map.
  return fresh_action_state(pet_id, action_key);
}

void action_debug_log(std::string_view text) { debug_line("[quillow-action]", text); }

namespace {

bool is_paths_event(const AttemptEvent& event) {
  if (std::holds_alternative<events::UsePlayable>(event)) return true;
  // Ready without an attempt id comes from a clip found on disk, whose row the listing has already
  // written.
  if (const auto* ready = std::get_if<events::Ready>(&event)) return ready->attempt_id.has_value();
  return false;
}

bool is_cloud_failure(const AttemptEvent& event) {
  const auto* c = std::get_if<events::Cloud>(&event);
  return c && std::holds_alternative<cloud::Failed>(c->status);
}

std::int64_t system_now_ms() { return store::now_ms(); }

// A stored teach request stands for an attempt that waits for its
// generation to start: kept while the attempt is user_queued or starting.
bool awaiting_generation(ActionPhase phase) {
  return phase == ActionPhase::user_queued || phase == ActionPhase::starting;
}

Result<> persist(App& app, const ActionState& next, bool write_paths, std::int64_t now, bool clear_request) {
  auto pet = store::PetId::parse(next.pet_id);
  // An id may parse and still be spelled in another form than the stored one. It is refused, since
  // it would not match the canonical id in the row.
  if (!pet || pet->str() != next.pet_id) return std::unexpected("Invalid pet id: " + next.pet_id);
  return store::database_state(app).with_connection([&](store::Connection& connection) -> Result<> {
    // Row, task id, paths and teach request go into one transaction, so they are not stored in
    // part.
    return store::transaction(connection, [&]() -> Result<> {
      if (auto ensured = store::ensure_pet_action_row(connection, *pet, next.action_key); !ensured) return ensured;
      if (auto task = store::record_pet_action_task(connection, next.pet_id, next.action_key, next.task_id, now);
          !task) {
        return task;
      }
      // When no paths are to be written, the stored ones stay untouched, even if this state holds
      // others.
      if (write_paths) {
        auto paths =
            store::write_pet_action_paths(connection, next.pet_id, next.action_key, next.raw_url, next.playable_path);
        if (!paths) return paths;
      }
      if (clear_request) {
        return store::set_pet_action_teach_request(connection, next.pet_id, next.action_key, std::nullopt);
      }
      return {};
    });
  });
}

bool in_generation_phases(ActionPhase phase, bool with_user_queued) {
  return phase == ActionPhase::starting || phase == ActionPhase::queued || phase == ActionPhase::generating ||
         (with_user_queued && phase == ActionPhase::user_queued);
}

bool resting(ActionPhase phase) {
  return phase == ActionPhase::idle || phase == ActionPhase::ready || phase == ActionPhase::failed;
}

// Covers the two ways out of the generation phases: on to local processing, where the job changes
// queue, or to rest, where the slot is freed. An attempt that holds no generation slot needs
// neither.
void queue_effects(App& app, const ActionState& current, const ActionState& next) {
  // The next state may have dropped its attempt, so the current one is the fallback for finding
  // the slot.
  const auto& attempt = next.attempt_id ? next.attempt_id : current.attempt_id;
  if (!attempt) return;
  if (next.phase == ActionPhase::process_queued && in_generation_phases(current.phase, false) &&
      generation_slot_held(app, *attempt)) {
    QueuedJob job{next.pet_id,
                  next.action_key,
                  next.attempt_id.value_or(*attempt),
                  next.generation_mode.value_or(GenerationMode::Real),
                  false,
                  false};
    bool moved = false;
    {
      auto& queues = action_queues(app);
      std::lock_guard lock(queues.mutex);
      // The slot check above took and released the queue lock, so the job may be gone by now; just
      // the caller that really removes it queues it for processing. Both steps share one locked
      // section, so no dispatch pass sees the job missing from both queues.
      if (remove_active_job(queues.generation, *attempt)) {
        queues.processing.waiting.push_back(std::move(job));
        moved = true;
      }
    }
    if (moved) spawn_action_dispatch(app);
    return;
  }
  if (in_generation_phases(current.phase, true) && resting(next.phase) && generation_slot_held(app, *attempt)) {
    if (release_generation_slot(app, *attempt)) spawn_action_dispatch(app);
  }
}

void report_ready(App& app, const std::string& pet_id, const std::string& action_key) {
  if (const auto& emit = lifecycle_services(app).emit_clip_progress) {
    emit(app, {pet_id, action_key, "ready", std::nullopt, std::nullopt, true});
  }
}

}  // namespace

// The caller holds the RuntimeStates lock. An ignored event is a success that returns the current
// state, so a caller that needs the event to have taken effect must check the phase and attempt it
// gets back.
Result<ActionState> apply_action_event_locked(App& app, ActionStateMap& map, const std::string& pet_id,
                                              const std::string& action_key, const AttemptEvent& event) {
  const std::int64_t now = system_now_ms();
  if (!find_action_entry(map, pet_id, action_key)) {
    if (auto hydrated = hydrate_action_states(app, map, pet_id); !hydrated) return std::unexpected(hydrated.error());
  }
  const auto* entry = find_action_entry(map, pet_id, action_key);
  // A copy, not a reference: the entry is overwritten further down, while the old phase and
  // attempt are still needed for the effects.
  const ActionState current = entry ? *entry : fresh_action_state(pet_id, action_key);

  auto ignored = [&]() -> Result<ActionState> {
    if (debug_enabled()) action_debug_log(pet_id + "/" + action_key + " ignored " + event_debug_text(event));
    return current;
  };

  auto transitioned = apply_attempt_event(current, event, now);
  if (!transitioned) return ignored();
  ActionState next = std::move(*transitioned);
  apply_pipeline_progress(event, next);
  if (std::holds_alternative<events::Start>(event)) next.task_id = current.task_id;
  const bool reset = std::holds_alternative<events::Reset>(event);
  // These endings leave no cloud task to poll. A plain Fail event does not clear the id here.
  if (is_cloud_failure(event) || reset || next.phase == ActionPhase::ready) next.task_id.reset();
  // No difference means no write, no window event and no wake-up.
  if (next == current) return ignored();

  const bool paths = is_paths_event(event) || reset;
  const bool request_ended = awaiting_generation(current.phase) && !awaiting_generation(next.phase);
  // The row is written when something it stores changes; a new percentage alone stays in memory.
  if (paths || next.task_id != current.task_id || request_ended) {
    // Returning here leaves the map entry and the queues as they were, and no window hears of the
    // change.
    if (auto written = persist(app, next, paths, now, request_ended); !written) return std::unexpected(written.error());
  }
  store_action_state(map, ActionKey{pet_id, action_key}, next);
  // A reset abandons the attempt: its worker stops instead of keying on.
  if (reset && current.attempt_id) cancel_processing(app, *current.attempt_id);

  if (next.phase != current.phase || next.phase == ActionPhase::ready || next.phase == ActionPhase::failed) {
    if (debug_enabled()) {
      action_debug_log(pet_id + "/" + action_key + " -> " + std::string(phase_name(next.phase)) + " " +
                       std::to_string(next.percent) + "%");
    }
  }
  app.windows().emit_all(kActionStateChanged, action_state_to_json(next));

  // The timing is looked up by the attempt that was current before the event, as the next state
  // may no longer carry it.
  if ((next.phase == ActionPhase::ready || next.phase == ActionPhase::failed) && current.attempt_id &&
      debug_enabled()) {
    if (auto line =
            finish_stage_timing(app, *current.attempt_id, phase_name(next.phase), std::chrono::steady_clock::now())) {
      debug_line("[quillow-stage-timing]", *line);
    }
  }
  if (next.phase == ActionPhase::ready) report_ready(app, pet_id, action_key);
  // A poll's own outcome wakes nobody: an unanswered poll would ask again at once, for ever.
  if ((next.phase == ActionPhase::queued || next.phase == ActionPhase::generating) &&
      !std::holds_alternative<events::PollOutcome>(event)) {
    wake_poller(app);
  }
  // Comes after the map holds the new state. A job started from here waits for the RuntimeStates
  // lock when it reads the action, and then finds the new phase.
  queue_effects(app, current, next);
  return next;
}

// A clip already known to memory goes through a Ready event without an attempt id, which writes no
// paths. One just read from its row is announced directly, because the same event would change
// nothing and be ignored. Errors are dropped, as there is no result to return.
void record_found_clip(App& app, const std::string& pet_id, const std::string& action_key,
                       const std::string& playable_path) {
  auto locked = runtime_states_state(app).lock();
  if (!locked) return;
  auto& map = locked->map();
  if (!find_action_entry(map, pet_id, action_key)) {
    if (!hydrate_action_states(app, map, pet_id)) return;
    // First read from the row the listing just wrote: ready already, and
    // nobody has heard of it.
    const auto* entry = find_action_entry(map, pet_id, action_key);
    if (entry && entry->phase == ActionPhase::ready && entry->playable_path == playable_path) {
      app.windows().emit_all(kActionStateChanged, action_state_to_json(*entry));
      report_ready(app, pet_id, action_key);
      return;
    }
  }
  (void)apply_action_event_locked(app, map, pet_id, action_key, events::Ready{std::nullopt, playable_path});
}

namespace {

struct ResetOutcome {
  ActionState state;
  Result<> removed;
};

// The reset's steps with the RuntimeStates lock held and the pet hydrated.
Result<ResetOutcome> reset_locked(App& app, ActionStateMap& map, const std::string& pet_id,
                                  const std::string& action_key, const local_clips::ClipFileSteps& files) {
  const std::int64_t now = system_now_ms();
  const auto* entry = find_action_entry(map, pet_id, action_key);
  const ActionState current = entry ? *entry : fresh_action_state(pet_id, action_key);
  ActionState next = current;
  // If the transition is refused, the next state equals the current one, and the steps below still
  // run with it.
  if (auto reset = apply_attempt_event(current, events::Reset{}, now)) {
    apply_pipeline_progress(events::Reset{}, *reset);
    next = std::move(*reset);
  }

  // The files are moved out of the way before the row is written and deleted after it. Until the
  // write succeeds they can still be put back, so a failed reset leaves both clip and row in
  // place.
  if (files.set_aside) {
    if (auto aside = files.set_aside(); !aside) return std::unexpected(aside.error());
  }
  // Written even when the state was idle: the row may still name what the
  // state never read (a clip that no longer loads), and a missing row is made.
  if (auto written = persist(app, next, true, now, true); !written) {
    if (files.put_back) files.put_back();
    return std::unexpected(written.error());
  }
  // From here on the reset stands; nothing below undoes it.
  store_action_state(map, ActionKey{pet_id, action_key}, next);
  if (current.attempt_id) cancel_processing(app, *current.attempt_id);
  {
    auto& queues = action_queues(app);
    std::lock_guard lock(queues.mutex);
    // Matches by pet and action, not by attempt, so jobs left from an older attempt go too.
    const auto of_pair = [&](const QueuedJob& job) { return job.pet_id == pet_id && job.action_key == action_key; };
    std::erase_if(queues.generation.waiting, of_pair);
    std::erase_if(queues.processing.waiting, of_pair);
    // A running processing job keeps its slot until its cancelled worker ends.
    std::erase_if(queues.generation.active, [&](const auto& item) { return of_pair(item.second); });
  }
  // Dropping active generation jobs may have freed slots, so waiting jobs of other actions get a
  // chance to start.
  spawn_action_dispatch(app);
  // A failed deletion is handed back beside the new state instead of ending the reset early, so
  // the windows are still told.
  Result<> removed = files.remove ? files.remove() : Result<>{};
  app.windows().emit_all(kActionStateChanged, action_state_to_json(next));
  return ResetOutcome{std::move(next), std::move(removed)};
}

}  // namespace

Result<> reset_action(App& app, const std::string& pet_id, const std::string& action_key,
                      const local_clips::ClipFileSteps& files) {
  auto locked = runtime_states_state(app).lock();
  if (!locked) return std::unexpected(locked.error());
  auto& map = locked->map();
  // Loaded even when the action is in memory; hydration skips keys that are present, so the live
  // state is kept.
  if (auto hydrated = hydrate_action_states(app, map, pet_id); !hydrated) return hydrated;
  auto outcome = reset_locked(app, map, pet_id, action_key, files);
  if (!outcome) return std::unexpected(outcome.error());
  // An error here concerns the deletion of the files: the state and the row are already reset.
  return outcome->removed;
}

// Three outcomes: an attempt waiting for generation is reset, other busy work is refused, and an
// action at rest returns its state unchanged.
Result<ActionState> cancel_waiting_attempt(App& app, const std::string& pet_id, const std::string& action_key) {
  auto locked = runtime_states_state(app).lock();
  if (!locked) return std::unexpected(locked.error());
  auto& map = locked->map();
  if (auto hydrated = hydrate_action_states(app, map, pet_id); !hydrated) return std::unexpected(hydrated.error());
  const auto* entry = find_action_entry(map, pet_id, action_key);
  const ActionState current = entry ? *entry : fresh_action_state(pet_id, action_key);
  const bool waiting = current.phase == ActionPhase::user_queued || current.phase == ActionPhase::starting ||
                       current.phase == ActionPhase::queued || current.phase == ActionPhase::generating;
  // Local work (downloading, keying) is not stopped this way; nothing else is running.
  if (!waiting && is_busy(current.phase)) return std::unexpected(std::string(kCancelRefused));
  if (!waiting) return current;
  // No file steps are passed, so cancelling moves or deletes no clip file.
  auto outcome = reset_locked(app, map, pet_id, action_key, {});
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->state;
}

Result<ActionState> apply_action_event(App& app, const std::string& pet_id, const std::string& action_key,
                                       const AttemptEvent& event) {
  // Held until the effects are done. Code that already has this lock calls
  // apply_action_event_locked instead, as record_found_clip does.
  auto locked = runtime_states_state(app).lock();
  if (!locked) return std::unexpected(locked.error());
  return apply_action_event_locked(app, locked->map(), pet_id, action_key, event);
}

std::string new_attempt_id() { return new_uuid_v4(); }

// The comparison with the trimmed text refuses blanks around an id, whatever the parser accepts.
// The local road relies on this before a task id names a cache file.
bool is_uuid_text(std::string_view text) { return store::PetId::parse(text).has_value() && trim(text) == text; }

}  // namespace quillow::action_lifecycle
