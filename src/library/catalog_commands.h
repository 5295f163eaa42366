#pragma once

#include <core/json.h>
#include <core/router.h>

#include <functional>
#include <vector>

namespace quillow::library {

// What the commands need of the application above the library.
struct LibraryHooks {
  // Stores a refreshed library in the start-up snapshot.
  std::function<void(App&, const Json& pets)> update_startup_snapshot;  // the entries as the page gets them
};

// refresh_pet_library, fetch_catalog_actions, read_catalog_actions_cache,
// fetch_species_catalogs, sync_private_playables, adopt_pet,
// pet_needs_adoption, get/save_adoption_basics_batch, update_pet_profile,
// set_pet_display_name, install_account_pet.
void register_commands(Router& router, LibraryHooks hooks);

}  // namespace quillow::library
