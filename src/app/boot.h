#pragma once

#include <app/startup_snapshot.h>
#include <auth/account_state.h>
#include <core/app.h>
#include <net/http_client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillow {

// 0 idle, 1 loading (a pipeline was started), 2 ready (the control panel
// was presented); kept in the program's `StartupState`.
enum class BootPhase : std::uint8_t { idle = 0, loading = 1, ready = 2 };
BootPhase boot_phase(const App& app);
// The data reset: back to idle. Nothing starts a second pipeline afterwards.
void reset_boot_phase(const App& app);

// Spawns the boot pipeline once per program; later calls only log.
void start_boot_once(App& app);

// Restores the saved sign-in, checks it with the service, shows the control
// panel and publishes the start-up snapshot with `startup-ready`.
void run_boot_pipeline(App& app);

// Shows the control panel unless start-up is already complete; true when
// the main window counts as presented.
bool present_main_ui(App& app);

struct StartupNetworkOutcome {
  bool pet_list_loaded = false;
  std::optional<std::string> pet_list_error;
  SessionStatus session_status = SessionStatus::signed_out;
  bool credits_prefetched = false;
  std::vector<NetworkTask> network_tasks;
};

struct StartupNetworkLimits {
  std::chrono::milliseconds wall_clock{std::chrono::seconds(10)};
  std::chrono::milliseconds per_task{std::chrono::seconds(10)};
};

// The start-up network phase: the check of the saved bearer, under a wall
// clock. Never fails: problems become account states and task records.
StartupNetworkOutcome run_startup_network(App& app, const StartupNetworkLimits& limits = {});

// Runs one unit of network work under its own limit. The work answers
// false when the control stopped it.
NetworkTask run_network_task(std::string id, std::chrono::milliseconds limit,
                             std::shared_ptr<const std::atomic<bool>> abandoned,
                             const std::function<bool(const net::SendControl&)>& work);

SessionStatus session_status_of(const auth::AccountState& state);

}  // namespace quillow
