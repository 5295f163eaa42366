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

// The slot keeps the pets as their JSON text: a long library costs a few
// bytes a pet stored so, and many times that as a value tree.
struct StoredSnapshot {
  StartupSnapshot rest;  // without its pets
  std::string pets;      // a JSON array
};

std::string pets_text(const PetLibraryList& pets) {
  std::string text = "[";
  for (const auto& pet : pets) {
    if (text.size() > 1) text += ',';
    text += pet.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
  return text + "]";
}

StoredSnapshot stored_form(StartupSnapshot snapshot) {
  StoredSnapshot out;
  out.pets = pets_text(snapshot.pets);
  snapshot.pets = PetLibraryList();
  out.rest = std::move(snapshot);
  return out;
}

NamedMutex g_snapshot_lock{"startup snapshot lock"};  // held only to copy in or out
std::optional<StoredSnapshot> g_snapshot;

}  // namespace

void store_startup_snapshot(StartupSnapshot snapshot) {
  auto stored = stored_form(std::move(snapshot));
  std::lock_guard lock(g_snapshot_lock);
  g_snapshot = std::move(stored);
}

std::optional<StartupSnapshot> stored_startup_snapshot() {
  std::optional<StoredSnapshot> copy;
  {
    std::lock_guard lock(g_snapshot_lock);
    copy = g_snapshot;
  }
  if (!copy) return std::nullopt;
  StartupSnapshot out = std::move(copy->rest);
  auto pets = OrderedJson::parse(copy->pets);
  copy->pets = std::string();
  out.pets.reserve(pets.size());
  for (auto& pet : pets) out.pets.push_back(std::move(pet));
  return out;
}

void clear_startup_snapshot() {
  std::lock_guard lock(g_snapshot_lock);
  g_snapshot.reset();
}

namespace {

void replace_snapshot_pets(bool ok, std::string text) {
  const bool ready = boot_phase() == BootPhase::ready;
  std::lock_guard lock(g_snapshot_lock);
  if (!g_snapshot) {
    g_snapshot = StoredSnapshot{};
    g_snapshot->rest.ready = ready;
  }
  g_snapshot->rest.pet_list_ok = ok;
  g_snapshot->pets.swap(text);
}

}  // namespace

void update_startup_snapshot(PetLibraryList pets) {
  const bool ok = !pets.empty();
  replace_snapshot_pets(ok, pets_text(pets));
}

void update_startup_snapshot_from(const Json& pets) {
  replace_snapshot_pets(pets.is_array() && !pets.empty(),
                        pets.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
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
