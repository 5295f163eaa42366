/*
 * Runs the app's start once in the background and moves the boot phase from 0 through 1 to 2. The
 * pipeline fills the pet list caches from disk, publishes the active pet, checks a saved session
 * within time limits, shows the main window, and then stores and announces a snapshot of the
 * outcome. The session check is a task of its own that can outlive the wait for it, so the two
 * share a record and a stop flag. A check that fails or comes late does not stop the start; the
 * snapshot tells of it.
 */
#include <app/boot.h>

#include <auth/auth_controller.h>
#include <auth/session_check.h>
#include <library/pet_library.h>
#include <library/pet_list_cache.h>
#include <core/native_log.h>
#include <core/text.h>
#include <platform/memory.h>
#include <platform/update_installer.h>
#include <store/preferences.h>
#include <window/pet_visibility.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillow {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kMinimumBootDuration = 750ms;

std::string whole_seconds(std::chrono::milliseconds limit) {
  // The cast drops the fraction: 1500 ms reads "1s" and 900 ms reads "0s".
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
}

// The preferences' active pet id, or none when they cannot be read.
std::optional<std::string> boot_active_pet_id(const App& app) {
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return std::nullopt;
  return preferences->active_pet_id;
}

// The result is not needed: a failure leaves the pet view on its own refresh.
void publish_pet_selection(App& app) { (void)window::publish_pet_selection_locked(app); }

// Rust-style debug form of an optional text: None, or Some("…").
std::string debug_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    // Quotes and backslashes are escaped here so that the closing quote stays unambiguous: a"b
    // becomes Some("a\"b").
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += escape_control(std::string_view(&c, 1));
  }
  return out + "\")";
}

std::string_view debug_status(SessionStatus status) {
  // Without a default label a compiler can warn when a status is added and has no case. The return
  // below catches values outside the enum.
  switch (status) {
    case SessionStatus::signed_out: return "SignedOut";
    case SessionStatus::signed_in: return "SignedIn";
    case SessionStatus::offline_pending: return "OfflinePending";
    case SessionStatus::error: return "Error";
  }
  return "SignedOut";
}

}  // namespace

BootPhase boot_phase(const App& app) { return static_cast<BootPhase>(startup_state(app).boot_phase.load()); }

// 0 is the one phase from which start_boot_once spawns a pipeline, so this allows another run.
void reset_boot_phase(const App& app) { startup_state(app).boot_phase.store(0); }

void start_boot_once(App& app) {
  std::uint8_t expected = 0;
  // Test and change are one atomic step, so of two callers at the same time only one spawns. When
  // the exchange fails, `expected` receives the phase that was found, and the log lines below go
  // by it.
  if (startup_state(app).boot_phase.compare_exchange_strong(expected, 1)) {
    boot_log("start_boot_once spawning pipeline");
    auto handle = clone_app_handle(app);
    app.runtime().spawn([handle] { run_boot_pipeline(*handle); });
    return;
  }
  if (expected == 1) boot_log("start_boot_once skipped (loading)");
  else if (expected == 2) boot_log("start_boot_once skipped (ready)");
  else boot_log("start_boot_once skipped (unknown phase)");
}

SessionStatus session_status_of(const auth::AccountState& state) {
  using Status = auth::AccountState::Status;
  switch (state.status) {
    case Status::signed_out:
    // A sign-in that is still under way counts as signed out.
    case Status::signing_in: return SessionStatus::signed_out;
    case Status::signed_in: return SessionStatus::signed_in;
    case Status::offline_pending_verification: return SessionStatus::offline_pending;
    case Status::error: return SessionStatus::error;
  }
  return SessionStatus::signed_out;
}

NetworkTask run_network_task(std::string id, std::chrono::milliseconds limit,
                             std::shared_ptr<const std::atomic<bool>> abandoned,
                             const std::function<bool(const net::SendControl&)>& work) {
  // The limit becomes a fixed point in time before the work starts, so all sends under this
  // control share one deadline.
  net::SendControl control{std::move(abandoned), Clock::now() + limit};
  // This function does not look at the clock again: a false from the work is what gets recorded as
  // a timeout.
  if (work(control)) return NetworkTask{std::move(id), true};
  return NetworkTask{std::move(id), false, true, "timed out after " + whole_seconds(limit)};
}

StartupNetworkOutcome run_startup_network(App& app, const StartupNetworkLimits& limits) {
  auto auth = auth::auth_controller(app);
  // The saved bearer is read once per start, here, inside the wall clock: a
  // credential store that does not answer counts as none when it runs out.
  const auto wall = Clock::now() + limits.wall_clock;
  auth::load_saved_bearer(app, *auth, wall);
  StartupNetworkOutcome outcome;

  // Without a bearer there is nothing to verify, so no task is recorded and the outcome is read
  // from the current state below.
  if (auth->read_bearer()) {
    struct Phase {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<NetworkTask> record;
    };
    // Shared ownership, because after a timeout this function returns while the task may still
    // lock the mutex and store its record.
    auto phase = std::make_shared<Phase>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto handle = clone_app_handle(app);
    // The per-task limit is copied, since the task can outlive the `limits` reference.
    app.runtime().spawn([phase, abandoned, handle, auth, limit = limits.per_task] {
      auto record = run_network_task("session", limit, abandoned, [&](const net::SendControl& control) {
        return auth::verify_session(*handle, *auth, control);
      });
      {
        std::lock_guard lock(phase->mutex);
        phase->record = std::move(record);
      }
      phase->done.notify_all();
    });

    std::unique_lock lock(phase->mutex);
    // A finished task wins over the deadline at the same wake-up.
    if (!phase->done.wait_until(lock, wall, [&] { return phase->record.has_value(); })) {
      abandoned->store(true);  // the request in flight stops; nothing of it is applied
      // Released early so that the task can store its record while the rest of this branch runs.
      lock.unlock();
      boot_log_string("run_startup_network wall clock exceeded " + whole_seconds(limits.wall_clock));
      outcome.network_tasks = {NetworkTask{"startup-wall-clock", false, true,
                                           "startup wall clock exceeded " + whole_seconds(limits.wall_clock)}};
      outcome.session_status = session_status_of(auth->account_state_snapshot());
      outcome.pet_list_loaded = !pet_list_caches_empty(app);
      outcome.pet_list_error = "startup wall clock exceeded";
      // Start-up goes on as it is; the check ends in the background and its
      // answer shows when it comes.
      auth::finish_session_check_in_background(app, auth);
      return outcome;
    }
    outcome.network_tasks.push_back(*phase->record);
  }

  outcome.session_status = session_status_of(auth->account_state_snapshot());
  // Pets that are already visible count as a loaded list, even with empty caches.
  outcome.pet_list_loaded = !visible_pet_library(app).empty() || !pet_list_caches_empty(app);
  return outcome;
}

bool present_main_ui(App& app) {
  if (boot_phase(app) == BootPhase::ready) {
    boot_log("present_main_ui skipped (already ready)");
    return true;
  }
  boot_log("present_main_ui show settings window");
  auto shown = window::show_control_panel_window(app);
  if (shown) {
    // The release store pairs with the load in boot_phase: a thread that reads 2 there also sees
    // what was written before this point.
    startup_state(app).boot_phase.store(2, std::memory_order_release);
    return true;
  }
  debug_line("[quillow]", "present main ui failed: " + shown.error());
  // The phase is read again because another caller may have shown the window in the meantime.
  return boot_phase(app) == BootPhase::ready;
}

void run_boot_pipeline(App& app) {
  const auto start = Clock::now();
  boot_log("boot pipeline begin");

  const bool hydrated = library::hydrate_public_pet_list_caches(app);
  platform::return_free_memory();
  boot_log_string(std::string("boot hydrate public disk hydrated=") + (hydrated ? "true" : "false"));

  // The saved bearer is loaded by the network phase, inside its limits.
  auto auth = auth::auth_controller(app);

  // Published before the network phase, so the selection does not wait for the session check.
  if (auto active = boot_active_pet_id(app); active && !trim(*active).empty()) publish_pet_selection(app);

  boot_log("boot startup network begin");
  auto outcome = run_startup_network(app);
  boot_log("boot startup network finished");
  debug_line("[quillow]", std::string("boot network pet_list_loaded=") + (outcome.pet_list_loaded ? "true" : "false") +
                              " pet_list_error=" + debug_form(outcome.pet_list_error) +
                              " session_status=" + std::string(debug_status(outcome.session_status)) +
                              " credits_prefetched=" + (outcome.credits_prefetched ? "true" : "false") +
                              " tasks=" + std::to_string(outcome.network_tasks.size()));

  const auto elapsed = Clock::now() - start;
  // Keeps the start from being shorter than the minimum: after 200 ms of work it sleeps 550 ms,
  // and from 750 ms on it does not sleep.
  if (elapsed < kMinimumBootDuration)
    std::this_thread::sleep_for(kMinimumBootDuration - std::max(elapsed, Clock::duration::zero()));

  StartupSnapshot snapshot;
  // The full library is composed only when the list counts as loaded; otherwise the snapshot
  // carries the pets visible now.
  snapshot.pets = outcome.pet_list_loaded
                      ? library::write_pet_library_entry_json(library::compose_pet_library(app, hydrated))
                      : visible_pet_library(app);
  snapshot.pet_list_ok = outcome.pet_list_loaded;
  snapshot.session_status = outcome.session_status;
  snapshot.pet_list_error = outcome.pet_list_error;
  snapshot.credits_prefetched = outcome.credits_prefetched;
  snapshot.network_tasks = outcome.network_tasks;
  // The window is shown before the snapshot is stored, so `ready` holds the real result of showing
  // it.
  snapshot.ready = present_main_ui(app);

  store_startup_snapshot(app, snapshot);
  // Stored before it is sent: a window that hears the event and asks gets
  // this snapshot or a later one.
  app.windows().emit_all("startup-ready", Json::parse(write_startup_snapshot_json(snapshot)));
  boot_log("boot pipeline ready");
  // Started by the updater's launcher: it keeps the previous version until now.
  platform::signal_update_ready();
}

}  // namespace quillow
