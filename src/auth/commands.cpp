/*
 * Registers the account commands with the router, each a thin wrapper that forwards to the auth
 * code through the invocation's app. Reading the state and cancelling are registered as direct,
 * the rest as tasks. Only sign-in start and the credits query turn a failure into a command error.
 */
#include <auth/commands.h>

#include <auth/account_credits.h>
#include <auth/auth_controller.h>
#include <auth/flow.h>
#include <auth/session_check.h>
#include <core/router.h>

namespace quillow::auth {

void register_commands(Router& router) {
  router.add("get_account_state", RunKind::direct, [](Invocation& inv) -> CommandResult {
    return account_state_json(auth_controller(inv.app)->account_state_snapshot());
  });
  router.add("start_account_login", RunKind::task, [](Invocation& inv) -> CommandResult {
    // Success means only that the browser was opened; the sign-in's outcome shows up later in the
    // account state.
    auto started = start_account_login(inv.app);
    if (!started) return command_error(started.error());
    return nullptr;
  });
  router.add("cancel_account_login", RunKind::direct, [](Invocation& inv) -> CommandResult {
    cancel_account_login(inv.app);
    return nullptr;
  });
  router.add("sign_out_account", RunKind::task, [](Invocation& inv) -> CommandResult {
    sign_out_account(inv.app);
    return nullptr;
  });
  // Answers null whether or not a check ran.
  router.add("recheck_account_session", RunKind::task, [](Invocation& inv) -> CommandResult {
    (void)recheck_offline_session(inv.app, *auth_controller(inv.app));
    return nullptr;
  });
  router.add("get_account_credits", RunKind::task, [](Invocation& inv) -> CommandResult {
    // An absent flag counts as false.
    QUILLOW_TRY(force, inv.args.optional_bool("forceRefresh"));
    auto credits = get_account_credits(inv.app, force.value_or(false));
    if (!credits) return command_error(credits.error());
    return account_credits_json(*credits);
  });
}

}  // namespace quillow::auth
