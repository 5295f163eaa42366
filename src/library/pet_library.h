#pragma once

#include <core/app.h>
#include <core/json.h>
#include <library/pet_list.h>

#include <optional>
#include <string>
#include <vector>

namespace quillow::library {

// A pet as the page's library shows it.
struct PetLibraryEntry {
  std::string id;
  std::string name;
  std::string species;  // "cat" or "dog"
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  bool is_private = false;
  bool playable = false;
  std::optional<std::string> avatar_url;
  std::int64_t created_at_ms = 0;
  std::vector<DesktopPetListAction> actions;  // accepted keys only, as listed
  std::vector<std::string> action_ids;
  std::vector<DesktopPetListPose> poses;
  std::optional<std::string> source;
  std::optional<std::string> public_pack;
  bool operator==(const PetLibraryEntry&) const = default;
};

// True when the trimmed key is one of the ten built-in keys.
bool is_builtin_action_key(std::string_view key);

// None for an item the library does not show (no id, no name, neither cat
// nor dog).
std::optional<PetLibraryEntry> pet_library_entry_from_item(const DesktopPetListItem& item);
std::vector<PetLibraryEntry> visible_pet_library(const App& app);
// Refreshes the local pet rows when there is list data (their failure does
// not change the answer), then gives the visible library.
std::vector<PetLibraryEntry> compose_pet_library(App& app, bool public_fetched);

Json write_pet_actions_json(const std::vector<DesktopPetListAction>& actions);
Json write_pet_poses_json(const std::vector<DesktopPetListPose>& poses);
Json pet_library_entry_json(const PetLibraryEntry& entry);
std::vector<Json> write_pet_library_entry_json(const std::vector<PetLibraryEntry>& entries);

}  // namespace quillow::library
