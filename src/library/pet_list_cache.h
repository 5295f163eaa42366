#pragma once

#include <core/app.h>
#include <library/pet_list.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillow::library {

// One cached list: ids in arrival order (duplicates included), each mapped
// to the item that arrived last under it.
struct PetListCache {
  std::vector<std::string> order;
  std::unordered_map<std::string, DesktopPetListItem> items;
};

enum class PackTier { free, premium };

std::string_view tier_word(PackTier tier);        // "free", "premium"
std::string_view tier_label(PackTier tier);       // "free-pack", "premium-pack"
std::string_view tier_cache_file(PackTier tier);  // the cache file's name

PetListCache build_pet_list_cache(const std::vector<DesktopPetListItem>& items);
PetListCache build_pet_list_cache(std::vector<DesktopPetListItem>&& items);
// The item stored under the trimmed id, copied.
std::optional<DesktopPetListItem> find_pet_list_item(const PetListCache& cache, std::string_view id);

// The cached lists of one program: "public pet list cache lock" (two of
// them) and "private pet list cache lock", each taken alone, for a copy or
// a replacement; and the "refresh gate", held for a whole refresh run so
// that runs never overlap. Setup registers it.
struct PetListCaches {
  struct Slot {
    std::mutex mutex;
    std::optional<PetListCache> cache;
  };
  Slot free, premium, private_list;
  std::mutex refresh_gate;
};

void register_pet_list_caches(App& app);
PetListCaches& pet_list_caches(const App& app);

void replace_public_pet_list_cache(const App& app, PackTier tier, const std::vector<DesktopPetListItem>& items);
void replace_public_pet_list_cache(const App& app, PackTier tier, std::vector<DesktopPetListItem>&& items);
void store_private_pet_list_cache(const App& app, PetListCache cache);
void clear_private_pet_list(const App& app);
// Sets `playableZipUrl` on the actions of that key of the cached private
// item with that id (both trimmed); nothing when the cache is not loaded, the
// item is missing or the URL is blank once trimmed.
void set_private_playable_zip_url(const App& app, std::string_view pet_id, std::string_view action_key,
                                  std::string_view url);
bool pet_list_caches_empty(const App& app);

// Free items, then premium items not in the free pack, then private items
// not in either; a private item with a public id takes the public one's
// place with its own content.
std::vector<DesktopPetListItem> merged_pet_list(const App& app);
// The merged list's item for an id, trimmed; none when it is not listed.
std::optional<DesktopPetListItem> find_merged_pet(const App& app, std::string_view id);

// The tier's cache file in the roaming folder.
Result<std::filesystem::path> public_pet_list_cache_path(const App& app, PackTier tier);
// Stamps source "public", isPrivate false and the tier's pack.
void mark_public_items(std::vector<DesktopPetListItem>& items, PackTier tier);
// Replaces the tier's file whole, so a crash keeps the last good list; a
// document past the cache cap is refused and the old file stays.
Result<> write_public_pet_list_cache(const App& app, PackTier tier, const std::vector<DesktopPetListItem>& items);
// Reads both cache files back (a file the reader refuses is logged); true when one of them gave an item.
bool hydrate_public_pet_list_caches(const App& app);

// Walks ids and gives the next one the merged list holds, with its item;
// each lookup sees the lists as they are then.
class ListedPetWalker {
 public:
  ListedPetWalker(const App& app, std::vector<std::string> ids);
  std::optional<std::pair<std::string, DesktopPetListItem>> find_listed_pet();

 private:
  const App& app_;
  std::vector<std::string> ids_;
  std::size_t next_ = 0;
};

// Both public caches back to unloaded (the data reset).
void unload_public_pet_list_caches(const App& app);

}  // namespace quillow::library
