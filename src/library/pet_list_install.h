#pragma once

#include <core/app.h>
#include <library/pet_list.h>
#include <store/database.h>
#include <store/pet_id.h>

#include <string>
#include <vector>

namespace quillow::library {

// The name a list item shows: a private item's trimmed name (maybe empty);
// for a public one its trimmed name, else its breed in title case
// (british-shorthair gives "British Shorthair"), else "Cat", "Dog" or the
// species.
std::string list_item_display_name(const DesktopPetListItem& item);
// The breed fallback alone: pieces split at "-", first letters upper case.
std::string breed_title(std::string_view breed);

// Hex SHA-256 of the sorted [key, raw URL, ZIP URL] triples of the catalog
// actions: independent of list order.
std::string action_list_fingerprint(const std::vector<DesktopPetListAction>& actions);

// "sit_idle" when listed, else the first catalog key, else none.
std::optional<std::string> default_action_for(const std::vector<DesktopPetListAction>& actions);

// Row operations on the caller's connection and transaction.
Result<> seed_pet_actions_from_list(store::Connection& connection, const store::PetId& id,
                                    const std::vector<DesktopPetListAction>& actions);
Result<> apply_list_item_to_pet(store::Connection& connection, const store::PetId& id, const DesktopPetListItem& item);

// Brings every listed local pet in line with its list item, in one
// transaction.
Result<> sync_pets_from_list(App& app);

}  // namespace quillow::library
