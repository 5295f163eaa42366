#pragma once

#include <core/app.h>
#include <core/json.h>
#include <core/named_mutex.h>
#include <core/router.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// The account's state when a snapshot was made, in four values.
enum class SessionStatus { signed_out, signed_in, offline_pending, error };
std::string_view session_status_text(SessionStatus status);

// One start-up network task: `ok` when it ran to its end within its limit.
struct NetworkTask {
  std::string id;
  bool ok = false;
  std::optional<bool> timed_out;  // present, and true, only when a limit cut it short
  std::optional<std::string> error;

  bool operator==(const NetworkTask&) const = default;
};

// Pet library entries in their JSON form, in library order.
using PetLibraryList = std::vector<Json>;

// What the page needs before it can show the pet library.
struct StartupSnapshot {
  bool ready = false;
  PetLibraryList pets;
  SessionStatus session_status = SessionStatus::signed_out;
  bool pet_list_ok = false;
  std::optional<std::string> pet_list_error;
  bool credits_prefetched = false;
  std::vector<NetworkTask> network_tasks;
};

// The JSON object, members in their fixed order, without white space.
Json startup_snapshot_json(const StartupSnapshot& snapshot);
std::string write_startup_snapshot_json(const StartupSnapshot& snapshot);

// What start-up leaves for the windows of one program: the boot phase (a
// `BootPhase`) and the stored snapshot ("startup snapshot lock", held only
// to copy in or out), its pets kept as JSON text. Setup registers it.
struct StartupState {
  struct Stored {
    StartupSnapshot rest;  // without its pets
    std::string pets;      // a JSON array
  };
  std::atomic<std::uint8_t> boot_phase{0};
  NamedMutex snapshot_lock{"startup snapshot lock"};
  std::optional<Stored> snapshot;
};

void register_startup_state(App& app);
StartupState& startup_state(const App& app);

// Readers get a full copy.
void store_startup_snapshot(const App& app, StartupSnapshot snapshot);
std::optional<StartupSnapshot> stored_startup_snapshot(const App& app);
// The data reset empties it.
void clear_startup_snapshot(const App& app);
// After a pet library refresh: replaces the pets of the stored snapshot, or
// creates one when none is stored.
void update_startup_snapshot(const App& app, PetLibraryList pets);
void update_startup_snapshot_from(App& app, const Json& pets);  // a JSON array of entries

// The pet library as the lists in memory give it.
PetLibraryList visible_pet_library(const App& app);
// True when no pet list cache holds anything.
bool pet_list_caches_empty(const App& app);

// The stored snapshot, or one built from the lists in memory (not stored).
StartupSnapshot current_startup_snapshot(const App& app);

// get_pet_library_snapshot.
void register_startup_snapshot_command(Router& router);

}  // namespace quillow
