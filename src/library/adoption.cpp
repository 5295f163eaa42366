/*
 * Adopts a pet from the library list into the local database and tells whether a listed pet still
 * lacks a row. An adoption checks the id, finds the list item, reads what is already stored, and
 * then writes the pet, its name, its owner and its basics batch in one transaction. The avatar
 * step and the republishing of the active pet's selection follow only after those writes succeed.
 * The hook for republishing comes from the app state, where setup has to register it first.
 */
#include <library/adoption.h>

#include <library/pet_avatar.h>
#include <library/pet_list_cache.h>
#include <library/pet_list_install.h>
#include <store/pet_actions.h>
#include <store/pet_fields.h>
#include <store/pet_owner.h>
#include <store/pet_runtime.h>
#include <store/pets.h>
#include <store/preferences.h>

#include <core/native_log.h>
#include <core/text.h>

namespace quillow::library {

namespace {

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

}  // namespace

void register_adoption_hooks(App& app, AdoptionHooks hooks) {
  app.state().manage(std::make_shared<AdoptionHooks>(std::move(hooks)));
}

Json adoption_result_json(const AdoptionResult& result) {
  Json out = Json::object();
  out["petId"] = result.pet_id;
  // The key is present even without a batch, with null as its value.
  out["basicsBatch"] = result.basics_batch ? adoption_basics_batch_json(*result.basics_batch) : Json();
  return out;
}

Result<> rename_pet(store::Connection& connection, const store::PetId& id, const std::optional<std::string>& name) {
  // No name means the stored one stays; an empty string would be written as it is.
  if (!name) return {};
  return store::set_pet_name(connection, id.str(), *name);
}

// Opens no transaction of its own: the pet row, the runtime row and the action rows are separate
// writes, so a caller that wants all or none must wrap the call, as run_adoption does.
Result<> insert_adopted_pet(store::Connection& connection, const store::PetId& id, const DesktopPetListItem& item) {
  store::PetDesktopConfig desktop;
  desktop.poses = item.poses;
  desktop.source = "pet-list";
  // The version kept with the pet is a fingerprint of the list's actions, taken from the same item
  // that seeds the action rows below.
  desktop.package_version = action_list_fingerprint(item.actions);
  auto config = store::merge_desktop_config(std::nullopt, desktop);
  if (!config) return std::unexpected(config.error());
  std::optional<std::string> avatar;
  // A blank address is stored as none; any other is stored untrimmed.
  if (item.avatar_url && !trim(*item.avatar_url).empty()) avatar = item.avatar_url;
  auto inserted = store::insert_adopted_pet_row(connection, {.id = id.str(),
                                                             .name = list_item_display_name(item),
                                                             .species = item.species,
                                                             .breed = item.breed,
                                                             .sex = item.sex,
                                                             .avatar_url = avatar,
                                                             .pet_config = *config,
                                                             .default_action_id = default_action_for(item.actions)});
  if (!inserted) return inserted;
  if (auto runtime = store::upsert_pet_runtime(connection, id); !runtime) return runtime;
  return seed_pet_actions_from_list(connection, id, item.actions);
}

Result<AdoptionResult> run_adoption(App& app, std::string_view pet_id, const std::optional<std::string>& name) {
  if (update_required(app)) {
    return std::unexpected(std::string("Quillow must be updated before you can use this feature."));
  }
  const std::string trimmed(trim(pet_id));
  auto id = store::PetId::parse(trimmed);
  if (!id) return std::unexpected(std::string("Invalid pet id"));
  // Looked up as given; rows, keys and folders take the canonical id.
  auto listed = find_merged_pet(app, trimmed);
  // The second lookup is for a list that holds the canonical spelling while the caller used
  // another one; it is skipped when both are the same text.
  if (!listed && trimmed != id->str()) listed = find_merged_pet(app, id->str());
  if (!listed) return std::unexpected(std::string("Pet not found in the library; refresh the pet list while online."));
  const DesktopPetListItem item = std::move(*listed);

  auto& database = store::database_state(app);
  struct Before {
    bool exists = false;
    std::optional<AdoptionBasicsBatch> batch;
  };
  // Read before anything is written: a stored batch that cannot be parsed ends the adoption here,
  // with the pet's rows untouched. The existence flag then chooses between updating and inserting.
  auto before = database.with_connection([&](store::Connection& connection) -> Result<Before> {
    auto exists = store::pet_exists(connection, *id);
    if (!exists) return std::unexpected(exists.error());
    auto batch = read_adoption_basics_batch(connection, *id);
    if (!batch) return std::unexpected(batch.error());
    return Before{*exists, std::move(*batch)};
  });
  if (!before) return std::unexpected(before.error());

  std::optional<std::string> new_name;
  // A name of spaces alone counts as no name, so a new pet keeps the display name from the list.
  if (name && !trim(*name).empty()) new_name = std::string(trim(*name));

  // A private pet belongs to the account it was adopted under.
  std::optional<std::string> owner;
  if (item.is_private) owner = store::signed_in_account(app).user_id(app);

  auto pets_dir = app.paths().pets_dir();
  // Without a pets folder the adoption goes on, and the batch step gets an empty path.
  const std::filesystem::path pets_root = pets_dir ? *pets_dir : std::filesystem::path();
  auto written =
      database.with_connection([&](store::Connection& connection) -> Result<std::optional<AdoptionBasicsBatch>> {
        // One transaction holds the rows and the batch, so that a failure in a later step does not
        // leave a new pet half written.
        return store::transaction(connection, [&]() -> Result<std::optional<AdoptionBasicsBatch>> {
          if (before->exists) {
            if (auto r = apply_list_item_to_pet(connection, *id, item); !r) return std::unexpected(r.error());
          } else if (auto r = insert_adopted_pet(connection, *id, item); !r) {
            return std::unexpected(r.error());
          }
          // Must follow the insert, which writes the list's display name; in this order the name
          // given by the caller wins.
          if (auto r = rename_pet(connection, *id, new_name); !r) return std::unexpected(r.error());
          if (owner) {
            if (auto r = store::set_pet_owner(connection, *id, *owner); !r) return std::unexpected(r.error());
          }
          // A pet that was already there gets back the batch read earlier, which may be none. Only
          // a newly inserted pet can have one created here.
          if (before->exists) return before->batch;
          return create_adoption_basics_batch(connection, pets_root, *id, item.actions);
        });
      });
  if (!written) return std::unexpected(written.error());

  // Started after the transaction, so a failed adoption starts no avatar work.
  if (item.avatar_url && !trim(*item.avatar_url).empty()) start_pet_avatar_step(app, id->str(), *item.avatar_url);

  if (debug_enabled()) {
    std::vector<std::string> with_video;
    for (const auto& action : item.actions) {
      if (!trim(action.raw_video_url).empty()) with_video.emplace_back(trim(action.action_key));
    }
    debug_line("[quillow-adopt]", "pet=" + id->str() + " already=" + (before->exists ? "true" : "false") + " batch=" +
                                      (*written ? "Some(" + quoted_list((*written)->clip_keys) + ")" : "None") +
                                      " list_actions_with_video=" + quoted_list(with_video));
  }

  // The adoption is already stored at this point, so preferences that fail to load only skip the
  // republishing and do not turn the result into an error.
  if (auto preferences = store::load_preferences(database);
      preferences && trim(preferences->active_pet_id) == id->str()) {
    const auto republish = app.state().get<AdoptionHooks>().republish_pet_selection;
    if (republish) republish(app);
  }
  return AdoptionResult{id->str(), std::move(*written)};
}

// True for a pet that is in the merged list and is not known to have a row; a blank id gives
// false.
bool pet_needs_adoption(App& app, std::string_view pet_id) {
  const std::string trimmed(trim(pet_id));
  if (trimmed.empty()) return false;
  // Text that is no valid id has no row to look for, so the list alone decides. The list also
  // decides when the database cannot be read.
  if (auto id = store::PetId::parse(trimmed)) {
    auto exists = store::database_state(app).with_connection(
        [&](store::Connection& connection) { return store::pet_exists(connection, *id); });
    if (exists && *exists) return false;
  }
  return find_merged_pet(app, trimmed).has_value();
}

}  // namespace quillow::library
