/*
 * Keeps one start-up snapshot per application and hands it to the page on request. Writers turn
 * the pets into JSON text before they take the snapshot lock, and readers copy the text under the
 * lock and parse it after releasing it, so the lock is held briefly even for a long library. When
 * nothing is stored, a reader gets a snapshot built from the pet lists in memory instead. The
 * state has to be registered before the other functions use it.
 */
#include <app/startup_snapshot.h>

#include <library/pet_library.h>
#include <library/pet_list_cache.h>

#include <app/boot.h>

#include <core/named_mutex.h>

#include <mutex>

namespace quillow {

std::string_view session_status_text(SessionStatus status) {
  switch (status) {
    case SessionStatus::signed_out: return "signedOut";
    case SessionStatus::signed_in: return "signedIn";
    case SessionStatus::offline_pending: return "offlinePending";
    case SessionStatus::error: return "error";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new status is left out.
  return "signedOut";
}

Json startup_snapshot_json(const StartupSnapshot& snapshot) {
  Json out = Json::object();
  out["ready"] = snapshot.ready;
  out["pets"] = Json::array();
  for (const auto& pet : snapshot.pets) out["pets"].push_back(pet);
  out["sessionStatus"] = session_status_text(snapshot.session_status);
  out["petListOk"] = snapshot.pet_list_ok;
  // Always present, null without an error, whereas a network task below leaves out the members it
  // has no value for.
  out["petListError"] = snapshot.pet_list_error ? Json(*snapshot.pet_list_error) : Json(nullptr);
  out["creditsPrefetched"] = snapshot.credits_prefetched;
  out["networkTasks"] = Json::array();
  for (const auto& task : snapshot.network_tasks) {
    Json t = Json::object();
    t["id"] = task.id;
    t["ok"] = task.ok;
    if (task.timed_out) t["timedOut"] = *task.timed_out;
    if (task.error) t["error"] = *task.error;
    out["networkTasks"].push_back(std::move(t));
  }
  return out;
}

std::string write_startup_snapshot_json(const StartupSnapshot& snapshot) {
  return startup_snapshot_json(snapshot).dump();
}

namespace {

// The slot keeps the pets as their JSON text: a long library costs a few
// bytes a pet stored so, and many times that as a value tree.
using StoredSnapshot = StartupState::Stored;

// Builds the array by hand from each pet's dump. A size above 1 means something follows the
// opening bracket, so the first pet gets no comma: two empty objects give "[{},{}]" and no pets
// give "[]". The `replace` handler swaps invalid UTF-8 for U+FFFD where the default would throw.
std::string pets_text(const PetLibraryList& pets) {
  std::string text = "[";
  for (const auto& pet : pets) {
    if (text.size() > 1) text += ',';
    text += pet.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
  return text + "]";
}

// The order matters: the pets are written as text first, then their value trees are dropped, and
// only then does the remainder move into `rest`, which therefore holds no pets.
StoredSnapshot stored_form(StartupSnapshot snapshot) {
  StoredSnapshot out;
  out.pets = pets_text(snapshot.pets);
  snapshot.pets = PetLibraryList();
  out.rest = std::move(snapshot);
  return out;
}

}  // namespace

void register_startup_state(App& app) { app.state().manage(std::make_shared<StartupState>()); }

StartupState& startup_state(const App& app) { return app.state().get<StartupState>(); }

void store_startup_snapshot(const App& app, StartupSnapshot snapshot) {
  auto stored = stored_form(std::move(snapshot));
  auto& state = startup_state(app);
  std::lock_guard lock(state.snapshot_lock);
  state.snapshot = std::move(stored);
}

// Rebuilds the full snapshot from a private copy, so a writer that replaces the stored one
// meanwhile does not affect the result.
std::optional<StartupSnapshot> stored_startup_snapshot(const App& app) {
  std::optional<StoredSnapshot> copy;
  {
    auto& state = startup_state(app);
    std::lock_guard lock(state.snapshot_lock);
    copy = state.snapshot;
  }
  if (!copy) return std::nullopt;
  StartupSnapshot out = std::move(copy->rest);
  auto pets = Json::parse(copy->pets);
  // Frees the text as soon as it is parsed, before the list is filled.
  copy->pets = std::string();
  out.pets.reserve(pets.size());
  for (auto& pet : pets) out.pets.push_back(std::move(pet));
  return out;
}

void clear_startup_snapshot(const App& app) {
  auto& state = startup_state(app);
  std::lock_guard lock(state.snapshot_lock);
  state.snapshot.reset();
}

namespace {

// Changes only the pets and `pet_list_ok` of a stored snapshot; its session status, tasks and
// `ready` stay. A snapshot created here takes `ready` from the boot phase, read before the lock is
// taken, and defaults for the rest.
void replace_snapshot_pets(const App& app, bool ok, std::string text) {
  const bool ready = boot_phase(app) == BootPhase::ready;
  auto& state = startup_state(app);
  std::lock_guard lock(state.snapshot_lock);
  if (!state.snapshot) {
    state.snapshot = StoredSnapshot{};
    state.snapshot->rest.ready = ready;
  }
  state.snapshot->rest.pet_list_ok = ok;
  // After the swap the old text sits in the parameter, which is destroyed after the lock guard, so
  // freeing it does not lengthen the lock.
  state.snapshot->pets.swap(text);
}

}  // namespace

void update_startup_snapshot(const App& app, PetLibraryList pets) {
  const bool ok = !pets.empty();
  replace_snapshot_pets(app, ok, pets_text(pets));
}

// Writes the array as text directly, without a list of pets in between. An empty array is stored
// as "[]" with `pet_list_ok` false.
void update_startup_snapshot_from(App& app, const Json& pets) {
  replace_snapshot_pets(app, pets.is_array() && !pets.empty(),
                        pets.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

PetLibraryList visible_pet_library(const App& app) {
  return library::write_pet_library_entry_json(library::visible_pet_library(app));
}
bool pet_list_caches_empty(const App& app) { return library::pet_list_caches_empty(app); }

// The fallback keeps `ready` false and the session signed out; its list counts as ok only when it
// holds at least one pet.
StartupSnapshot current_startup_snapshot(const App& app) {
  if (auto stored = stored_startup_snapshot(app)) return std::move(*stored);
  StartupSnapshot fallback;
  fallback.pets = visible_pet_library(app);
  fallback.pet_list_ok = !fallback.pets.empty();
  return fallback;
}

void register_startup_snapshot_command(Router& router) {
  router.add("get_pet_library_snapshot", RunKind::direct, [](Invocation& inv) -> CommandResult {
    return Json::parse(write_startup_snapshot_json(current_startup_snapshot(inv.app)));
  });
}

}  // namespace quillow
