/*
 * Checks for a release and publishes each stage as updater state. The manifest's minimum version
 * is read before the channel is asked for a release, because it decides how later failures are
 * reported and which releases may be offered. A check does not start beside another check or
 * during an update run. `fetch_release_manifest_extras` also serves the update run.
 */
#include <app_updater/semver.h>
#include <app_updater/update_flow.h>

#include <config/app_config.h>

namespace quillow::app_updater {
namespace {

void bring_control_panel_forward(App& app) {
  const auto& hooks = app.state().get<AppUpdater>().hooks();
  if (hooks.show_control_panel) hooks.show_control_panel(app);
}

}  // namespace

// Only the first configured endpoint is used; `front()` on an empty list would be undefined.
ReleaseChannel configured_release_channel() {
  auto endpoints = config::updater_endpoints();
  return ReleaseChannel(endpoints.empty() ? std::string() : endpoints.front(), std::string(config::updater_pubkey()));
}

std::expected<void, std::string> fetch_release_manifest_extras(App& app, const ReleaseChannel& channel,
                                                               AppUpdateState& state) {
  state.minimum_supported_version.reset();
  state.update_required = false;
  auto answer = channel.fetch_manifest();
  if (!answer || !answer->ok()) return {};
  auto extras = parse_manifest_extras(answer->body);
  if (!extras) return {};  // an unreadable manifest means no minimum
  state.minimum_supported_version = *extras;
  auto minimum = extras->value_or("");
  if (trim_blanks(minimum).empty()) return {};
  auto lower = version_is_lower(state.current_version, minimum);
  if (!lower) return std::unexpected(lower.error());
  state.update_required = *lower;
  if (state.update_required) app.state().get<AppUpdater>().set_update_gate();
  return {};
}

std::expected<AppUpdateState, std::string> check_release_update(App& app, const ReleaseChannel& channel,
                                                                bool user_check) {
  auto& updater = app.state().get<AppUpdater>();
  // When busy, the caller gets the current state, not an error. The releasing object is made only
  // after the flag is taken, so a refused check cannot clear the flag of the running one.
  if (updater.operation_active() || !updater.try_begin_check()) return updater.state();
  FlagRelease release{updater, &AppUpdater::end_check};

  auto state = updater.initial_state();
  state.status = "checking";
  emit_app_update_state(app, state);

  // A required update publishes the error and returns the state as a value. Otherwise the text is
  // returned as an error, and a background check publishes "idle" without it, so the page shows no
  // failure the user did not ask for.
  auto fail = [&](const std::string& text) -> std::expected<AppUpdateState, std::string> {
    if (state.update_required) {
      state.status = "error";
      state.error = text;
      return emit_app_update_state(app, state);
    }
    state.status = user_check ? "error" : "idle";
    state.error = user_check ? std::optional<std::string>(text) : std::nullopt;
    emit_app_update_state(app, state);
    return std::unexpected(text);
  };

  if (auto extras = fetch_release_manifest_extras(app, channel, state); !extras) return fail(extras.error());

  auto found = channel.check(state.current_version);
  // A release below the minimum supported version is never offered.
  if (found && *found && state.minimum_supported_version && !trim_blanks(*state.minimum_supported_version).empty()) {
    auto below = version_is_lower((*found)->version, *state.minimum_supported_version);
    // A version that cannot be compared is refused like one that is too low.
    if (!below || *below) {
      found = std::unexpected("The published release " + (*found)->version +
                              " is below the minimum supported version " + *state.minimum_supported_version + ".");
    }
  }
  // Reflects this check's manifest alone: `store` works on a copy, so a gate closed earlier does
  // not change the local flag.
  const bool required = state.update_required;
  std::expected<AppUpdateState, std::string> result;
  if (!found) {
    result = fail(found.error());
  } else if (!*found) {
    if (required) {
      state.status = "error";
      state.error = std::string(kUnsupportedVersion);
    } else {
      state.status = "upToDate";
    }
    result = emit_app_update_state(app, state);
  } else {
    state.status = "available";
    state.version = (*found)->version;
    state.release_notes = (*found)->notes;
    state.published_at = (*found)->pub_date ? format_published_at(*(*found)->pub_date) : std::nullopt;
    result = emit_app_update_state(app, state);
  }
  if (required) bring_control_panel_forward(app);
  return result;
}

}  // namespace quillow::app_updater
