/*
 * Turns the merged pet list into the entries the page shows, and those into JSON. Items are
 * filtered and tidied one by one, and compose_pet_library first brings the local pet rows up to
 * date when there is list data. Nothing is kept here between calls.
 */
#include <library/pet_library.h>

#include <library/pet_list_cache.h>
#include <library/pet_list_install.h>
#include <store/pet_actions.h>

#include <core/json_optional.h>
#include <core/text.h>

namespace quillow::library {

namespace {
// Blank text counts as absent: "  " gives none and " tabby " gives "tabby", so an entry carries no
// empty breed, sex or avatar URL.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
}  // namespace

bool is_builtin_action_key(std::string_view key) { return store::is_builtin_action_key(key); }

std::optional<PetLibraryEntry> pet_library_entry_from_item(const DesktopPetListItem& item) {
  auto id = trim(item.id);
  if (id.empty()) return std::nullopt;
  auto name = list_item_display_name(item);
  if (name.empty()) return std::nullopt;
  // Compared exactly as received, so "Cat" or "cat " leaves the item out.
  if (item.species != "cat" && item.species != "dog") return std::nullopt;

  PetLibraryEntry entry;
  entry.id = std::string(id);
  entry.name = std::move(name);
  entry.species = item.species;
  entry.breed = trimmed_or_none(item.breed);
  entry.sex = trimmed_or_none(item.sex);
  entry.is_private = item.is_private;
  entry.avatar_url = trimmed_or_none(item.avatar_url);
  entry.created_at_ms = item.created_at_ms;
  // A private pet is playable whatever its actions are; any other needs a sit or sit_idle action,
  // which the loop looks for.
  entry.playable = item.is_private;
  for (const auto& action : item.actions) {
    if (action.action_key == "sit" || action.action_key == "sit_idle") entry.playable = true;
    // Keys that are neither built in nor custom are dropped from both lists. The two grow
    // together, so the same index means the same action.
    if (is_builtin_action_key(action.action_key) || store::is_custom_action_key(action.action_key)) {
      entry.actions.push_back(action);
      entry.action_ids.push_back(action.action_key);
    }
  }
  entry.poses = item.poses;
  entry.source = item.source;
  entry.public_pack = item.public_pack;
  return entry;
}

std::vector<PetLibraryEntry> visible_pet_library(const App& app) {
  std::vector<PetLibraryEntry> entries;
  for (const auto& item : merged_pet_list(app)) {
    // Unfit items are skipped without an error, so the result can be shorter than the merged list
    // but keeps its order.
    if (auto entry = pet_library_entry_from_item(item)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<PetLibraryEntry> compose_pet_library(App& app, bool public_fetched) {
  // The sync is skipped only when nothing was fetched and the caches are empty. After a public
  // fetch it runs even with empty caches.
  if (public_fetched || !pet_list_caches_empty(app)) (void)sync_pets_from_list(app);
  return visible_pet_library(app);
}

Json write_pet_actions_json(const std::vector<DesktopPetListAction>& actions) {
  Json out = Json::array();
  for (const auto& action : actions) out.push_back(pet_list_action_json(action));
  return out;
}

Json write_pet_poses_json(const std::vector<DesktopPetListPose>& poses) { return store::poses_json(poses); }

// Writes the same keys for every entry, passing the optional fields through optional_json, so the
// page can rely on a fixed set of members.
Json pet_library_entry_json(const PetLibraryEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["species"] = entry.species;
  out["breed"] = optional_json(entry.breed);
  out["sex"] = optional_json(entry.sex);
  out["isPrivate"] = entry.is_private;
  out["playable"] = entry.playable;
  out["avatarUrl"] = optional_json(entry.avatar_url);
  out["createdAtMs"] = entry.created_at_ms;
  out["actions"] = write_pet_actions_json(entry.actions);
  out["actionIds"] = entry.action_ids;
  out["poses"] = write_pet_poses_json(entry.poses);
  out["source"] = optional_json(entry.source);
  out["publicPack"] = optional_json(entry.public_pack);
  return out;
}

// Leaves the entries untouched, unlike the refresh command, which empties each one after writing
// it. That command uses this form for the list a failed refresh carries.
std::vector<Json> write_pet_library_entry_json(const std::vector<PetLibraryEntry>& entries) {
  std::vector<Json> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(pet_library_entry_json(entry));
  return out;
}

}  // namespace quillow::library
