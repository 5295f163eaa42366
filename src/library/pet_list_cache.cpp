/*
 * Keeps the free, premium and private pet lists in memory, merges them into one view and stores
 * the two public ones on disk. Each list has its own slot and mutex, and the code here holds one
 * slot lock at a time, so no lock order is needed, but a merge can combine lists from slightly
 * different moments. A slot without a cache means not loaded, which is distinct from a loaded list
 * with no items. The slots are reached through the app's state, so register_pet_list_caches has to
 * run first.
 */
#include <library/pet_list_cache.h>

#include <core/file_read.h>
#include <core/panic.h>
#include <platform/atomic_file.h>

#include <core/native_log.h>
#include <core/text.h>

#include <map>
#include <mutex>
#include <unordered_set>

namespace quillow::library {

namespace {

using Slot = PetListCaches::Slot;

Slot& public_slot(const App& app, PackTier tier) {
  auto& caches = pet_list_caches(app);
  return tier == PackTier::free ? caches.free : caches.premium;
}

// Copies under the lock so the caller can work without it. An id that arrived twice is in the
// order twice and yields the same last item both times. The at() relies on build_pet_list_cache
// having put an item in the map for each id in the order.
std::vector<DesktopPetListItem> copy_in_order(Slot& slot) {
  std::lock_guard lock(slot.mutex);
  std::vector<DesktopPetListItem> out;
  if (!slot.cache) return out;
  out.reserve(slot.cache->order.size());
  for (const auto& id : slot.cache->order) out.push_back(slot.cache->items.at(id));
  return out;
}

// False for a slot that is not loaded as well as for one loaded with an empty list.
bool holds_items(Slot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.cache && !slot.cache->items.empty();
}

}  // namespace

void register_pet_list_caches(App& app) { app.state().manage(std::make_shared<PetListCaches>()); }

PetListCaches& pet_list_caches(const App& app) { return app.state().get<PetListCaches>(); }

std::string_view tier_word(PackTier tier) { return tier == PackTier::free ? "free" : "premium"; }
std::string_view tier_label(PackTier tier) { return tier == PackTier::free ? "free-pack" : "premium-pack"; }
// These names are where hydration looks, so after a rename the files written earlier are no longer
// read.
std::string_view tier_cache_file(PackTier tier) {
  return tier == PackTier::free ? "public-pets-cache.json" : "public-pets-premium-pack-cache.json";
}

PetListCache build_pet_list_cache(const std::vector<DesktopPetListItem>& items) {
  // The explicit copy is a temporary and so picks the && overload; passing items on directly would
  // make this function call itself without end.
  return build_pet_list_cache(std::vector<DesktopPetListItem>(items));
}

PetListCache build_pet_list_cache(std::vector<DesktopPetListItem>&& items) {
  PetListCache cache;
  cache.order.reserve(items.size());
  cache.items.reserve(items.size());
  // The id is copied into the order and into a key of its own before the item is moved from. With
  // a, b, a the order is a, b, a and the map holds two items, the second a having replaced the
  // first.
  for (auto& item : items) {
    cache.order.push_back(item.id);
    auto id = item.id;
    cache.items.insert_or_assign(std::move(id), std::move(item));
  }
  // Leaves the caller's vector empty instead of full of moved-from items.
  items.clear();
  return cache;
}

std::optional<DesktopPetListItem> find_pet_list_item(const PetListCache& cache, std::string_view id) {
  if (cache.items.empty()) return std::nullopt;
  auto it = cache.items.find(std::string(trim(id)));
  if (it == cache.items.end()) return std::nullopt;
  return it->second;
}

void replace_public_pet_list_cache(const App& app, PackTier tier, const std::vector<DesktopPetListItem>& items) {
  replace_public_pet_list_cache(app, tier, std::vector<DesktopPetListItem>(items));
}

void replace_public_pet_list_cache(const App& app, PackTier tier, std::vector<DesktopPetListItem>&& items) {
  std::optional<PetListCache> cache = build_pet_list_cache(std::move(items));
  Slot& slot = public_slot(app, tier);
  {
    std::lock_guard lock(slot.mutex);
    slot.cache.swap(cache);
  }
  // The old list is freed here, outside the lock.
}

void store_private_pet_list_cache(const App& app, PetListCache cache) {
  // Declared outside the inner block, so after the swap the previous list is destroyed once the
  // lock is released.
  std::optional<PetListCache> stored = std::move(cache);
  auto& slot = pet_list_caches(app).private_list;
  {
    std::lock_guard lock(slot.mutex);
    slot.cache.swap(stored);
  }
}

void clear_private_pet_list(const App& app) {
  // Takes over the list under the lock and frees it after; the slot goes back to not loaded.
  std::optional<PetListCache> dropped;
  auto& slot = pet_list_caches(app).private_list;
  {
    std::lock_guard lock(slot.mutex);
    dropped.swap(slot.cache);
  }
}

void set_private_playable_zip_url(const App& app, std::string_view pet_id, std::string_view action_key,
                                  std::string_view url) {
  const auto trimmed_url = trim(url);
  if (trimmed_url.empty()) return;
  auto& slot = pet_list_caches(app).private_list;
  // Held through the whole edit, because the item is changed in place while other threads may be
  // copying the list.
  std::lock_guard lock(slot.mutex);
  if (!slot.cache) return;
  auto it = slot.cache->items.find(std::string(trim(pet_id)));
  if (it == slot.cache->items.end()) return;
  for (auto& action : it->second.actions) {
    if (trim(action.action_key) == trim(action_key)) action.playable_zip_url = std::string(trimmed_url);
  }
}

bool pet_list_caches_empty(const App& app) {
  auto& caches = pet_list_caches(app);
  return !holds_items(caches.free) && !holds_items(caches.premium) && !holds_items(caches.private_list);
}

// With free [a, b], premium [b, c] and private [c, d] the result is a, b from free, c from private
// in the place of premium's c, then d. Duplicates within a list collapse to their first position.
std::vector<DesktopPetListItem> merged_pet_list(const App& app) {
  auto& caches = pet_list_caches(app);
  auto free_items = copy_in_order(caches.free);
  auto premium_items = copy_in_order(caches.premium);

  std::vector<DesktopPetListItem> merged;
  std::unordered_map<std::string, std::size_t> position;
  for (auto* list : {&free_items, &premium_items}) {
    for (auto& item : *list) {
      if (position.contains(item.id)) continue;
      // Remembers the index, not a pointer, since merged may reallocate as it grows.
      position.emplace(item.id, merged.size());
      merged.push_back(std::move(item));
    }
  }
  for (auto& item : copy_in_order(caches.private_list)) {
    if (auto it = position.find(item.id); it != position.end()) {
      merged[it->second] = std::move(item);
    } else {
      position.emplace(item.id, merged.size());
      merged.push_back(std::move(item));
    }
  }
  return merged;
}

std::optional<DesktopPetListItem> find_merged_pet(const App& app, std::string_view id) {
  // What the merge would give for this id, without copying the lists: the
  // private item wins, then the free pack's, then the premium pack's.
  auto& caches = pet_list_caches(app);
  for (Slot* slot : {&caches.private_list, &caches.free, &caches.premium}) {
    std::lock_guard lock(slot->mutex);
    if (!slot->cache) continue;
    if (auto item = find_pet_list_item(*slot->cache, id)) return item;
  }
  return std::nullopt;
}

Result<std::filesystem::path> public_pet_list_cache_path(const App& app, PackTier tier) {
  const auto& roaming = app.paths().roaming;
  if (!roaming) return std::unexpected(roaming.error());
  return *roaming / tier_cache_file(tier);
}

void mark_public_items(std::vector<DesktopPetListItem>& items, PackTier tier) {
  for (auto& item : items) {
    item.source = "public";
    item.is_private = false;
    item.public_pack = std::string(tier_word(tier));
  }
}

Result<> write_public_pet_list_cache(const App& app, PackTier tier, const std::vector<DesktopPetListItem>& items) {
  auto path = public_pet_list_cache_path(app, tier);
  if (!path) return std::unexpected(path.error());
  // Built in full before the disk is touched, so its size can be checked first.
  auto text = write_pet_list_document(items);
  // The reader would refuse it; the last file that fits stays.
  if (text.size() > kPetListCacheMaxBytes) {
    return std::unexpected(std::string(tier_cache_file(tier)) + " would take " + std::to_string(text.size()) +
                           " bytes, more than the cache cap of " + std::to_string(kPetListCacheMaxBytes));
  }
  // The folder may not exist yet. The error code is not looked at; the caller gets the result of
  // the write.
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  return platform::write_file_atomically(*path, text);
}

// The tiers are handled independently: a missing or refused file leaves that slot as it was and
// the other is still tried. A file with an empty list does load its slot but does not count as
// hydrated.
bool hydrate_public_pet_list_caches(const App& app) {
  bool hydrated = false;
  for (PackTier tier : {PackTier::free, PackTier::premium}) {
    auto path = public_pet_list_cache_path(app, tier);
    if (!path) continue;
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) continue;
    // A lambda, so that a failed read ends only this step and the loop can log it and go on.
    auto document = [&]() -> Result<DesktopPetListApiResponse> {
      QUILLOW_TRY(text, read_whole_file(*path, kPetListCacheMaxBytes));
      return read_pet_list_cache(text);
    }();
    if (!document) {
      // Left as it is: the next good fetch of the pack writes it anew.
      boot_log_string("boot hydrate public disk cache refused file=" + std::string(tier_cache_file(tier)) +
                      " error=" + document.error() + "; rebuilt on the next good fetch");
      continue;
    }
    mark_public_items(document->pets, tier);
    // Has to be asked before the next line moves the list away.
    if (!document->pets.empty()) hydrated = true;
    replace_public_pet_list_cache(app, tier, std::move(document->pets));
  }
  return hydrated;
}

ListedPetWalker::ListedPetWalker(const App& app, std::vector<std::string> ids) : app_(app), ids_(std::move(ids)) {}

// Moves past an id before looking it up, so an unlisted one is skipped and not tried again. The
// returned string is the id as the caller gave it, not the item's own. Once the ids run out,
// further calls keep returning nothing.
std::optional<std::pair<std::string, DesktopPetListItem>> ListedPetWalker::find_listed_pet() {
  while (next_ < ids_.size()) {
    const auto& id = ids_[next_++];
    if (auto item = find_merged_pet(app_, id)) return std::make_pair(id, std::move(*item));
  }
  return std::nullopt;
}

// The private list is left alone; clear_private_pet_list drops that one.
void unload_public_pet_list_caches(const App& app) {
  auto& caches = pet_list_caches(app);
  for (Slot* slot : {&caches.free, &caches.premium}) {
    std::lock_guard lock(slot->mutex);
    slot->cache.reset();
  }
}

}  // namespace quillow::library
