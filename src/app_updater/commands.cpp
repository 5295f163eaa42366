/*
 * Registers the updater's commands and picks, when the program is built, between the simulated
 * updater and the release one. The checks and the update run share `state_result` for their
 * answers, while reading the state bypasses the choice and returns the stored copy.
 */
#include <app_updater/commands.h>

#include <app_updater/simulation.h>
#include <app_updater/update_flow.h>
#include <config/build_settings.h>
#include <core/router.h>

namespace quillow::app_updater {
namespace {

// Failure text becomes a command error; a state is returned as its JSON, even when its status is
// "error".
CommandResult state_result(const std::expected<AppUpdateState, std::string>& state) {
  if (!state) return command_error(state.error());
  return Json(*state);
}

}  // namespace

std::expected<AppUpdateState, std::string> check_for_app_update(App& app, bool user_check) {
  // This is not a template, so both branches must compile in each kind of build.
  if constexpr (config::kDeveloperBuild) return simulated_check(app, user_check, dev_update_origins());
  else return check_release_update(app, configured_release_channel(), user_check);
}

std::expected<AppUpdateState, std::string> download_and_install_update(App& app) {
  if constexpr (config::kDeveloperBuild) return simulated_run(app, dev_update_origins());
  else return run_release_update(app, configured_release_channel());
}

void register_commands(Router& router) {
  router.add("check_app_update", RunKind::task,
             [](Invocation& inv) { return state_result(check_for_app_update(inv.app, true)); });
  // Differs from the command above only in the flag, which keeps a failed release check out of the
  // published state.
  router.add("check_app_update_background", RunKind::task,
             [](Invocation& inv) { return state_result(check_for_app_update(inv.app, false)); });
  router.add("run_app_update", RunKind::task,
             [](Invocation& inv) { return state_result(download_and_install_update(inv.app)); });
  router.add("get_app_update_state", RunKind::direct,
             [](Invocation& inv) -> CommandResult { return Json(with_updater_state(inv.app)); });
  // Only asks the main loop to end with code 0; it installs nothing.
  router.add("exit_app_for_update", RunKind::direct, [](Invocation& inv) -> CommandResult {
    inv.app.main_loop().exit(0);
    return nullptr;
  });
  router.add("dismiss_dev_update_simulation", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    // The command exists in each build, so a release build answers with this error rather than
    // lacking the command.
    if constexpr (!config::kDeveloperBuild) {
      return command_error("Dev update simulation dismiss is only available in debug builds.");
    } else {
      return Json(dismiss_dev_update_simulation(inv.app));
    }
  });
}

}  // namespace quillow::app_updater
