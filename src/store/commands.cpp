/*
 * Registers the page commands: each handler reads its arguments, calls the store function that
 * does the work, and turns the Result into JSON or an error. A missing or mistyped argument is
 * answered with the router's argument error, while a store failure goes through command_error. The
 * handlers that replace a list also emit the reload event themselves.
 */
#include <store/commands.h>

#include <store/pet_owner.h>
#include <store/preferences_write.h>

namespace quillow::store {

namespace {

// Success is answered as JSON null, for commands that have no value to give back.
CommandResult done(const Result<>& result) {
  if (!result) return command_error(result.error());
  return nullptr;
}

// Reads a list argument with `parse`, refusing the call with the router's
// argument error before anything is written.
template <class Parse>
auto list_argument(Invocation& inv, std::string_view key, Parse parse)
    -> std::expected<typename std::invoke_result_t<Parse, const Json&>::value_type, Json> {
  auto raw = inv.args.object(key);
  if (!raw) return std::unexpected(raw.error());
  auto parsed = parse(*raw);
  // The parser's text is wrapped together with the key, so the page learns which argument was
  // wrong.
  if (!parsed) return std::unexpected(inv.args.invalid(key, parsed.error()));
  return std::move(*parsed);
}

// Writes a list, then tells every window to reload the record.
template <class List, class Replace>
CommandResult replace_and_announce(Invocation& inv, const List& list, Replace replace) {
  // The event follows a successful write only; on failure the windows keep what they show and the
  // caller gets the error. Its payload is null, so a window has to read the record again.
  if (auto replaced = replace(database_state(inv.app), list); !replaced) return command_error(replaced.error());
  inv.app.windows().emit_all(kPrefsUpdated, nullptr);
  return nullptr;
}

}  // namespace

CommandResult respond_installed_pet(const Result<InstalledPet>& pet) {
  if (!pet) return command_error(pet.error());
  return Json(to_json(*pet));
}

void register_commands(Router& router, CommandHooks hooks) {
  router.add("get_preferences", RunKind::direct, [](Invocation& inv) -> CommandResult {
    auto preferences = load_preferences(database_state(inv.app));
    if (!preferences) return command_error(preferences.error());
    return Json(to_json(*preferences));
  });

  // The handler keeps its own copy of the hooks, because the parameter is gone by the time a page
  // calls the command.
  router.add("patch_preferences", RunKind::direct, [hooks](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(patch, inv.args.object("patch"));
    // An array or a plain value is refused here, so patch_preferences gets a map of fields from
    // this command.
    if (!patch.is_object()) return std::unexpected(inv.args.invalid("patch", "invalid type: expected a map"));
    return done(patch_preferences(inv.app, patch, hooks.locale_saved, hooks.preferences_reloaded));
  });

  router.add("replace_tasks", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(tasks, list_argument(inv, "tasks", parse_tasks));
    return replace_and_announce(inv, tasks, replace_tasks);
  });

  router.add("replace_reminder_rules", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(rules, list_argument(inv, "rules", parse_reminder_rules));
    return replace_and_announce(inv, rules, replace_reminder_rules);
  });

  router.add("set_launch_at_login", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(enabled, inv.args.boolean("enabled"));
    return done(apply_launch_at_login(inv.app, enabled));
  });

  router.add("read_pet_runtime_config", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(raw_id, inv.args.string("petId"));
    auto id = require_pet_id(raw_id);
    if (!id) return command_error(id.error());
    auto config = load_pet_runtime_config(inv.app, database_state(inv.app), *id);
    if (!config) return command_error(config.error());
    return Json(to_json(*config));
  });

  router.add("list_installed_pets", RunKind::direct, [](Invocation& inv) -> CommandResult {
    auto& database = database_state(inv.app);
    auto ids = list_active_pet_ids(database);
    if (!ids) return command_error(ids.error());
    Json pets = Json::array();
    for (const auto& id : *ids) {
      // Another account's private pet stays on disk but is not listed.
      auto shown = shown_to_signed_in_account(inv.app, database, id);
      // A failed account check hides the pet just as a "no" does, so an error cannot put another
      // account's pet on the list.
      if (!shown || !*shown) continue;
      // A pet that fails to load is skipped without an error: of three shown ids with one failing,
      // the page gets two pets.
      if (auto pet = load_installed_pet(inv.app, database, id)) pets.push_back(Json(to_json(*pet)));
    }
    return pets;
  });
}

}  // namespace quillow::store
