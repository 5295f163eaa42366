#include <app/startup_snapshot.h>

#include <library/pet_library.h>
#include <library/pet_list_cache.h>

#include <app/boot.h>

#include <mutex>

namespace quillow {

std::string_view session_status_text(SessionStatus status) {
  switch (status) {
    case SessionStatus::signed_out: return "signedOut";
    case SessionStatus::signed_in: return "signedIn";
    case SessionStatus::offline_pending: return "offlinePending";
    case SessionStatus::error: return "error";
  }
  return "signedOut";
}

OrderedJson startup_snapshot_json(const StartupSnapshot& snapshot) {
  OrderedJson out = OrderedJson::object();
  out["ready"] = snapshot.ready;
  out["pets"] = OrderedJson::array();
  for (const auto& pet : snapshot.pets) out["pets"].push_back(pet);
  out["sessionStatus"] = session_status_text(snapshot.session_status);
  out["petListOk"] = snapshot.pet_list_ok;
  out["petListError"] = snapshot.pet_list_error ? OrderedJson(*snapshot.pet_list_error) : OrderedJson(nullptr);
  out["creditsPrefetched"] = snapshot.credits_prefetched;
  out["networkTasks"] = OrderedJson::array();
  for (const auto& task : snapshot.network_tasks) {
    OrderedJson t = OrderedJson::object();
    t["id"] = task.id;
    t["ok"] = task.ok;
    if (task.timed_out) t["timedOut"] = *task.timed_out;
    if (task.error) t["error"] = *task.error;
    out["networkTasks"].push_back(std::move(t));
  }
  return out;
}

std::string write_startup_snapshot_json(const StartupSnapshot& snapshot) { return startup_snapshot_json(snapshot).dump(); }

namespace {
std::mutex g_snapshot_lock;  // "startup snapshot lock": held only to copy in or out
std::optional<StartupSnapshot> g_snapshot;
}  // namespace

void store_startup_snapshot(StartupSnapshot snapshot) {
  std::lock_guard lock(g_snapshot_lock);
  g_snapshot = std::move(snapshot);
}

std::optional<StartupSnapshot> stored_startup_snapshot() {
  std::lock_guard lock(g_snapshot_lock);
  return g_snapshot;
}

void clear_startup_snapshot() {
  std::lock_guard lock(g_snapshot_lock);
  g_snapshot.reset();
}

void update_startup_snapshot(PetLibraryList pets) {
  const bool ready = boot_phase() == BootPhase::ready;
  std::lock_guard lock(g_snapshot_lock);
  if (!g_snapshot) {
    g_snapshot = StartupSnapshot{};
    g_snapshot->ready = ready;
  }
  g_snapshot->pet_list_ok = !pets.empty();
  g_snapshot->pets = std::move(pets);
}

PetLibraryList visible_pet_library() { return library::write_pet_library_entry_json(library::visible_pet_library()); }
bool pet_list_caches_empty() { return library::pet_list_caches_empty(); }

StartupSnapshot current_startup_snapshot() {
  if (auto stored = stored_startup_snapshot()) return std::move(*stored);
  StartupSnapshot fallback;
  fallback.pets = visible_pet_library();
  fallback.pet_list_ok = !fallback.pets.empty();
  return fallback;
}

void register_startup_snapshot_command(Router& router) {
  router.add("get_pet_library_snapshot", RunKind::direct, [](Invocation&) -> CommandResult {
    return Json::parse(write_startup_snapshot_json(current_startup_snapshot()));
  });
}

}  // namespace quillow
