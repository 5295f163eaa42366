/*
 * Binds command names to the local clip functions. Each handler reads its string arguments from
 * the invocation, calls one function with the app, and turns the outcome into a CommandResult,
 * mostly through the two answer overloads. Listing, fetching and deleting run as direct commands,
 * while the board, operations, exports and download run as tasks.
 */
#include <local_clips/commands.h>

#include <local_clips/deletion.h>
#include <local_clips/export.h>
#include <local_clips/listing.h>
#include <local_clips/service.h>

namespace quillow::local_clips {

namespace {

CommandResult answer(Result<Json> result) {
  if (!result) return command_error(result.error());
  return std::move(*result);
}

// Service results carry their own error type and need their own conversion; overload resolution
// picks the right answer from the called function's return type.
CommandResult answer(net::ServiceResult<Json> result) {
  if (!result) return net::service_command_error(result.error());
  return std::move(*result);
}

}  // namespace

void register_commands(Router& router) {
  router.add("list_local_action_clips", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    return answer(list_local_action_clips(inv.app, pet));
  });
  router.add("list_local_action_sources", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    return answer(list_local_action_sources(inv.app, pet));
  });
  router.add("get_local_action_clip", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    QUILLOW_TRY(key, inv.args.string("clipKey"));
    return answer(get_local_action_clip(inv.app, pet, key));
  });
  router.add("delete_local_pet_action", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    QUILLOW_TRY(key, inv.args.string("clipKey"));
    // A deletion has no value to hand back, so success is answered with null instead of going
    // through answer.
    if (auto deleted = delete_local_pet_action(inv.app, pet, key); !deleted) return command_error(deleted.error());
    return nullptr;
  });
  router.add("pet_action_board", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    return answer(pet_action_board(inv.app, pet));
  });
  router.add("pet_action_op", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    QUILLOW_TRY(key, inv.args.string("clipKey"));
    QUILLOW_TRY(op, inv.args.string("op"));
    return answer(pet_action_op(inv.app, pet, key, op));
  });
  // The body waits in a save dialog, which must never be opened from the main thread; the run kind
  // has to respect that.
  router.add("export_local_action_raw", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    QUILLOW_TRY(key, inv.args.string("clipKey"));
    // An invocation without a window passes the empty string, which show_save_dialog takes as no
    // owner.
    return answer(export_local_action_raw(inv.app, pet, key, inv.window.value_or("")));
  });
  router.add("export_local_action_zip", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(pet, inv.args.string("petId"));
    QUILLOW_TRY(key, inv.args.string("clipKey"));
    return answer(export_local_action_zip(inv.app, pet, key, inv.window.value_or("")));
  });
  router.add("download_pet_action_video", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(url, inv.args.string("url"));
    QUILLOW_TRY(name, inv.args.string("fileName"));
    return answer(download_pet_action_video(inv.app, url, name, inv.window.value_or("")));
  });
}

}  // namespace quillow::local_clips
