/*
 * Asks the service about the tasks of queued and generating actions and feeds the answers into the
 * state machine as events. One pass copies the pending states, polls their ids in chunks, applies
 * each answer to its owner and then reports whether the service was reached. The poller chains
 * such passes: start or wake spawns run_pass, and after_pass chooses between an immediate rerun,
 * the timer and idling. The mode, read and changed under the poller's mutex, is what keeps two
 * passes from running at once.
 */
#include <action_lifecycle/poller.h>

#include <action_lifecycle/runtime.h>
#include <action_lifecycle/service.h>
#include <action_lifecycle/stage_reports.h>
#include <auth/auth_controller.h>
#include <core/native_log.h>
#include <store/pet_actions.h>

#include <set>

namespace quillow::action_lifecycle {

namespace {

using net::ServiceError;

// One request for one chunk of task ids.
net::ServiceResult<std::vector<PolledTask>> poll_chunk(App& app, std::string_view path,
                                                       const std::vector<std::string>& ids) {
  auto auth = auth::auth_controller(app);
  // Read before the bearer, so an account change at any point from here until the answer arrives
  // shows up in the comparison below, and one account's answer is not applied under another.
  const auto generation = auth->generation();
  auto bearer = auth->read_bearer();
  if (!bearer) return std::unexpected(ServiceError::not_signed_in());
  Json body = Json::object();
  body["taskIds"] = ids;
  auto answer = post_json(service_url(path), body, *bearer);
  if (!answer) return std::unexpected(answer.error());
  if (auth->generation() != generation) return std::unexpected(ServiceError::account_changed());
  auto tasks = read_poll_answer(*answer);
  if (!tasks) return std::unexpected(ServiceError::invalid_response());
  return std::move(*tasks);
}

// The task ids whose chunk got an answer, those whose chunk got none, and
// of these the ones not asked for because nobody is signed in.
struct PollReach {
  std::set<std::string> answered, unanswered, signed_out;
};

void poll_list(App& app, std::string_view path, std::string_view failure_prefix, const std::vector<std::string>& ids,
               std::vector<PolledTask>& gathered, PollReach& reach) {
  // With 40 ids the chunks are 0 to 16, 16 to 32 and 32 to 40; the minimum keeps the last one
  // inside the list. An empty list sends no request.
  for (std::size_t start = 0; start < ids.size(); start += kPollChunk) {
    const auto end = std::min(ids.size(), start + kPollChunk);
    std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = poll_chunk(app, path, chunk);
    if (!answer) {
      action_debug_log(std::string(failure_prefix) + net::web_api_error_message(answer.error()));
      reach.unanswered.insert(chunk.begin(), chunk.end());
      if (answer.error().kind == ServiceError::Kind::not_signed_in) reach.signed_out.insert(chunk.begin(), chunk.end());
      // A failed chunk does not stop the others: its ids are remembered as unanswered and the next
      // chunk is still asked for.
      continue;
    }
    reach.answered.insert(chunk.begin(), chunk.end());
    gathered.insert(gathered.end(), std::make_move_iterator(answer->begin()), std::make_move_iterator(answer->end()));
  }
}

}  // namespace

Result<ActionState> apply_polled_task(App& app, const std::string& pet_id, const std::string& action_key,
                                      const PolledTask& task) {
  auto applied = apply_action_event(app, pet_id, action_key, events::Cloud{task.task_id, map_cloud_status(task)});
  if (!applied) return applied;
  const ActionState& s = *applied;
  // An ignored event also comes back as success, with the state as it stands. That state may
  // belong to a newer task, so the ids are compared before the video step is reported for this
  // attempt.
  if ((s.phase == ActionPhase::queued || s.phase == ActionPhase::generating) && s.task_id == task.task_id &&
      s.attempt_id) {
    (void)report_pipeline_step(app, pet_id, action_key, *s.attempt_id, PipelineStepId::Video,
                               PipelineStepStatus::Running, task.status == "queued" ? "queued" : "generating");
  }
  return applied;
}

Result<std::size_t> poll_cloud_tasks_once(App& app) {
  std::vector<ActionState> snapshot;
  {
    // The lock covers the copying alone. The requests below wait on the network, and applying
    // their answers takes this same lock again.
    auto locked = runtime_states_state(app).lock();
    if (!locked) return std::unexpected(locked.error());
    for (const auto& [key, state] : locked->map()) {
      // The test for a task id is what allows the later code to dereference it in every snapshot
      // entry.
      if ((state.phase == ActionPhase::queued || state.phase == ActionPhase::generating) && state.task_id) {
        snapshot.push_back(clone_action_state(state));
      }
    }
  }
  if (snapshot.empty()) return 0;
  std::vector<std::string> catalog, legacy;
  for (const auto& state : snapshot) {
    (store::is_custom_action_key(state.action_key) ? catalog : legacy).push_back(*state.task_id);
  }
  std::vector<PolledTask> gathered;
  PollReach reach;
  poll_list(app, "/api/desktop/task-poll", "poll legacy failed: ", legacy, gathered, reach);
  poll_list(app, "/api/desktop/catalog-actions/poll", "poll skipped: ", catalog, gathered, reach);
  for (const auto& task : gathered) {
    auto owner =
        std::find_if(snapshot.begin(), snapshot.end(), [&](const ActionState& s) { return s.task_id == task.task_id; });
    // An answer for an id that is not in the snapshot has no action to go to and is dropped.
    if (owner == snapshot.end()) continue;
    if (auto applied = apply_polled_task(app, owner->pet_id, owner->action_key, task); !applied) {
      action_debug_log("apply poll failed: " + applied.error());
    }
  }
  // Each waiting action learns whether the service answered for its task:
  // the page stops the simulated progress while it does not.
  for (const auto& state : snapshot) {
    const bool unanswered = reach.unanswered.contains(*state.task_id);
    // An unanswered task is reported on each pass. An answered one is reported just when its
    // snapshot had counted failed polls, so steady polling adds no extra events.
    if (!unanswered && (state.poll_failures == 0 || !reach.answered.contains(*state.task_id))) continue;
    const events::PollOutcome outcome{*state.task_id, !unanswered, reach.signed_out.contains(*state.task_id)};
    if (auto applied = apply_action_event(app, state.pet_id, state.action_key, outcome); !applied) {
      action_debug_log("apply poll failed: " + applied.error());
    }
  }
  // Counted before the answers were applied: a pass that ends the last task still returns 1, the
  // timer is armed once more, and the next pass finds nothing and goes idle.
  return snapshot.size();
}

// ---- The task ---------------------------------------------------------------

CloudTaskPoller::CloudTaskPoller(AppHandle app) : app_(app), timer_(app->runtime().pool()) {}

void CloudTaskPoller::start() {
  {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::stopped) return;
    mode_ = Mode::running;
    stored_wake_ = false;
  }
  auto app = app_.lock();
  if (app) app->runtime().spawn([self = shared_from_this()] { self->run_pass(); });
}

void CloudTaskPoller::wake() {
  std::lock_guard lock(mutex_);
  switch (mode_) {
    case Mode::stopped: return;
    // Several wake-ups during one pass collapse into a single rerun, which after_pass starts.
    case Mode::running: stored_wake_ = true; return;
    case Mode::timed_wait:
      ++generation_;  // the armed timer's handler now does nothing
      timer_.cancel();
      break;
    case Mode::idle: break;
  }
  mode_ = Mode::running;
  if (auto app = app_.lock()) app->runtime().spawn([self = shared_from_this()] { self->run_pass(); });
}

std::uint64_t CloudTaskPoller::passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
}

void CloudTaskPoller::run_pass() {
  auto app = app_.lock();
  if (!app) return;
  auto result = poll_cloud_tasks_once(*app);
  if (!result) action_debug_log("poll failed: " + result.error());
  after_pass(result ? *result : 0, !result);
}

void CloudTaskPoller::after_pass(std::size_t pending, bool failed) {
  std::lock_guard lock(mutex_);
  ++passes_;
  auto app = app_.lock();
  if (!app) return;
  // A failed request does not count as a failed pass; that takes a failure to lock the states. No
  // retry is timed for it, so the next pass needs a wake-up.
  if (failed || pending == 0) {
    // Nothing to wait for: no timer at all until somebody wakes us. A
    // wake-up stored during the pass still ends this wait at once.
    if (stored_wake_) {
      stored_wake_ = false;
      app->runtime().spawn([self = shared_from_this()] { self->run_pass(); });
      return;
    }
    mode_ = Mode::idle;
    return;
  }
  if (stored_wake_) {
    // The mode stays running across the rerun, so a wake-up before it begins is stored again
    // instead of spawning a second pass.
    stored_wake_ = false;
    app->runtime().spawn([self = shared_from_this()] { self->run_pass(); });
    return;
  }
  mode_ = Mode::timed_wait;
  // Cancelling cannot recall a handler that is already due. If this arms number 5 and a wake-up
  // raises it to 6, the late handler compares 6 with its own 5 and returns.
  const auto armed = ++generation_;
  timer_.expires_after(kPollInterval);
  timer_.async_wait([self = shared_from_this(), armed](const std::error_code&) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->mode_ != Mode::timed_wait || self->generation_ != armed) return;
      self->mode_ = Mode::running;
    }
    // Off the timers' one thread: a pass waits for the service.
    if (auto app = self->app_.lock()) app->runtime().spawn([self] { self->run_pass(); });
  });
}

std::shared_ptr<CloudTaskPoller> cloud_task_poller(const App& app) { return app.state().try_get<CloudTaskPoller>(); }

void start_cloud_task_poller(App& app) {
  // The app's state owns the poller while the poller holds the app weakly, so the two do not keep
  // each other alive.
  auto poller = app.state().manage(std::make_shared<CloudTaskPoller>(clone_app_handle(app)));
  poller->start();
}

void wake_poller(App& app) {
  if (auto poller = cloud_task_poller(app)) poller->wake();
}

}  // namespace quillow::action_lifecycle
