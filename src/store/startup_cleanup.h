#pragma once

#include <store/database.h>

namespace quillow::store {

// Once per process at setup, before any command can read a clip.

// Clears the stored clip paths that are blank or name no loadable clip.
// Runs on the database setup has not registered yet.
Result<> reconcile_playable_paths(const App& app, Database& database);

// Deletes the processing task's ".webp-" leftovers directly inside every
// pet folder. Fails with the first deletion that fails.
Result<> reconcile_webp_staging(const App& app);

// Deletes the ".zip-" and ".extract-" leftovers in the folder of every
// active pet with a valid id. Every failure is ignored.
void clean_pet_folders(const App& app, Database& database);

}  // namespace quillow::store
