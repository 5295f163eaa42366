/*
 * Repairs what an earlier run may have left behind: stored clip paths and temporary files in the
 * pet folders. Each function finds its folders through the app's paths and leaves the actual work
 * to a helper. They share no state; two report errors, while the last returns nothing.
 */
#include <store/startup_cleanup.h>

#include <store/pet_actions.h>
#include <store/pets.h>
#include <store/staging.h>

namespace quillow::store {

Result<> reconcile_playable_paths(const App& app, Database& database) {
  auto pets = app.paths().pets_dir();
  if (!pets) return std::unexpected(pets.error());
  return database.with_connection(
      [&](Connection& connection) { return clear_stale_playable_paths(connection, *pets); });
}

Result<> reconcile_webp_staging(const App& app) {
  auto pets = app.paths().pets_dir();
  if (!pets) return std::unexpected(pets.error());
  // A missing pets folder, or a link in its place, counts as success.
  if (!is_real_folder(*pets)) return {};
  std::error_code ec;
  std::filesystem::directory_iterator it(*pets, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto swept = remove_prefixed_children(it->path(), {".webp-"}, true); !swept) return swept;
  }
  return {};
}

void clean_pet_folders(const App& app, Database& database) {
  auto ids = list_active_pet_ids(database);
  if (!ids) return;
  for (const auto& id : *ids) {
    auto pet = PetId::parse(id);
    if (!pet) continue;
    if (auto folder = pets_dir_path(app, *pet)) remove_staging_leftovers(*folder);
  }
}

}  // namespace quillow::store
