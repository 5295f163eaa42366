/*
 * Connects the page's pet commands to the library functions that do the work. A handler takes its
 * arguments from the invocation, calls into the library, and turns the outcome into JSON, null or
 * a command error; QUILLOW_TRY ends it early when an argument cannot be read. The handlers keep no
 * state between calls, apart from the hooks that the library refresh was registered with.
 */
#include <library/catalog_commands.h>

#include <library/adoption.h>
#include <library/pet_details.h>
#include <library/pet_list_sync.h>
#include <library/pet_profile.h>
#include <library/private_playable_refresh.h>

#include <net/service_error.h>
#include <store/commands.h>
#include <store/pet_id.h>

namespace quillow::library {

namespace {

// Common ending for commands whose library call gives a ServiceResult: an error goes through
// service_command_error, a value through to_json, which decides the shape the page gets.
template <class T>
CommandResult service_answer(const net::ServiceResult<T>& result, auto&& to_json) {
  if (!result) return net::service_command_error(result.error());
  return Json(to_json(*result));
}

}  // namespace

void register_commands(Router& router, LibraryHooks hooks) {
  // The handler holds its own copy of hooks, since it runs after register_commands has returned
  // and the parameter is gone.
  router.add("refresh_pet_library", RunKind::task, [hooks](Invocation& inv) -> CommandResult {
    auto entries = refresh_pet_library_task(inv.app);
    if (!entries) {
      auto failure = entries.error().error.json();
      // A failed refresh can still carry a list of entries. It travels inside the error object, so
      // the page gets the failure and the pets in one answer.
      if (entries.error().entries) failure["pets"] = write_pet_library_entry_json(*entries.error().entries);
      return std::unexpected(std::move(failure));
    }
    // One entry's tree at a time; each record goes once written.
    Json result = Json::array();
    result.get_ref<Json::array_t&>().reserve(entries->size());
    for (auto& entry : *entries) {
      result.push_back(pet_library_entry_json(entry));
      entry = PetLibraryEntry();
    }
    *entries = {};
    // The hook may be unset, and calling an empty std::function throws. It receives the same JSON
    // that is returned, and this handler does not call it after a failed refresh.
    if (hooks.update_startup_snapshot) hooks.update_startup_snapshot(inv.app, result);
    return result;
  });

  router.add("fetch_catalog_actions", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    // A malformed id is answered here as a plain command error; fetch_catalog_actions would wrap
    // it in an invalidResponse instead. The id is passed on as given, because the fetch normalizes
    // it again.
    if (auto id = store::normalize_pet_id(pet_id); !id) return command_error(id.error());
    return service_answer(fetch_catalog_actions(inv.app, pet_id), catalog_actions_entry_json);
  });

  router.add("read_catalog_actions_cache", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    auto entry = read_catalog_actions_cache(inv.app, pet_id);
    // A cache miss and an id that cannot be normalized both give null here, not an error.
    if (!entry) return nullptr;
    return Json(catalog_actions_entry_json(*entry));
  });

  router.add("fetch_species_catalogs", RunKind::task, [](Invocation& inv) -> CommandResult {
    // The species reply is JSON already, so the converter hands it back unchanged.
    return service_answer(fetch_species_catalogs(inv.app), [](const Json& j) { return j; });
  });

  router.add("sync_private_playables", RunKind::task, [](Invocation& inv) -> CommandResult {
    auto outcome = sync_private_playables(inv.app);
    if (!outcome) return command_error(outcome.error());
    return Json(playable_refresh_json(*outcome));
  });

  router.add("adopt_pet", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    QUILLOW_TRY(name, inv.args.optional_string("name"));
    auto adopted = run_adoption(inv.app, pet_id, name);
    if (!adopted) return command_error(adopted.error());
    return Json(adoption_result_json(*adopted));
  });

  router.add("pet_needs_adoption", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    return Json(pet_needs_adoption(inv.app, pet_id));
  });

  router.add("get_adoption_basics_batch", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    auto batch = get_adoption_basics_batch(inv.app, pet_id);
    if (!batch) return command_error(batch.error());
    // The outer result tells whether the read worked, the inner optional whether there is a batch.
    // The double dereference below is valid only after both checks.
    if (!*batch) return nullptr;
    return Json(adoption_basics_batch_json(**batch));
  });

  router.add("save_adoption_basics_batch", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(raw, inv.args.object("batch"));
    auto batch = read_adoption_basics_batch_json(raw);
    // A batch of the wrong shape is reported against the argument, with the reader's reason,
    // before anything is saved.
    if (!batch) return std::unexpected(inv.args.invalid("batch", batch.error()));
    if (auto saved = save_adoption_basics_batch(inv.app, std::move(*batch)); !saved)
      return command_error(saved.error());
    return nullptr;
  });

  router.add("update_pet_profile", RunKind::direct, [](Invocation& inv) -> CommandResult {
    PetProfileInput input;
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    QUILLOW_TRY(name, inv.args.string("name"));
    QUILLOW_TRY(species, inv.args.string("species"));
    QUILLOW_TRY(breed, inv.args.optional_string("breed"));
    QUILLOW_TRY(sex, inv.args.optional_string("sex"));
    QUILLOW_TRY(created, inv.args.i64("createdAtMs"));
    // The braces fill the input by position, so this order has to follow PetProfileInput; a swap
    // of two neighbouring texts could compile unnoticed.
    input = {pet_id, name, species, breed, sex, created};
    if (auto updated = update_pet_profile(inv.app, input); !updated) return command_error(updated.error());
    return nullptr;
  });

  router.add("set_pet_display_name", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    QUILLOW_TRY(name, inv.args.string("name"));
    return store::respond_installed_pet(set_pet_display_name(inv.app, pet_id, name));
  });

  router.add("install_account_pet", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet_id, inv.args.string("petId"));
    QUILLOW_TRY(name, inv.args.string("name"));
    // Species and avatar may be left out here but the name may not, whereas adopt_pet accepts a
    // missing name.
    QUILLOW_TRY(species, inv.args.optional_string("species"));
    QUILLOW_TRY(avatar, inv.args.optional_string("avatarDataUrl"));
    return store::respond_installed_pet(install_account_pet_record(inv.app, pet_id, name, species, avatar));
  });
}

}  // namespace quillow::library
