/*
 * Rehearses an app update against a development server: it fetches a small JSON manifest, compares
 * versions and walks the published update state through the stages of an install, with pauses in
 * place of real work. The check and the run share the same fetch-then-evaluate path and publish
 * each stage through emit_app_update_state. Both first claim a slot on the shared AppUpdater,
 * paired with a FlagRelease for the matching end call. The updater's simulation gate outlives a
 * single call; an up-to-date check, a completed run or a dismissal clears it.
 */
#include <app_updater/semver.h>
#include <app_updater/simulation.h>

#include <core/json_fields.h>
#include <core/json_strict.h>
#include <core/result.h>
#include <net/answer_json.h>
#include <net/http_client.h>

#include <cstdlib>
#include <thread>

namespace quillow::app_updater {
namespace {

// These codes open an error text and may be followed by a colon and a detail, so compare the start
// of the text, not the whole.
constexpr std::string_view kUnreachable = "DEV_UPDATE_WEB_UNREACHABLE";
constexpr std::string_view kConfigInvalid = "DEV_UPDATE_CONFIG_INVALID";
constexpr std::string_view kSimulationComplete = "Simulation complete. A real update would restart Quillow now.";

}  // namespace

std::vector<std::string> dev_update_origins() {
  // Tests point the rehearsal at a stand-in of their own, on a port of its choosing.
  if (const char* origin = std::getenv("QUILLOW_DEV_UPDATE_ORIGIN"); origin && *origin) return {origin};
  // A variable that is set but empty also ends up here. The second entry matters where localhost
  // resolves to the IPv6 loopback, which the first does not cover. Origins carry no trailing slash
  // because the request path is appended directly.
  return {"http://127.0.0.1:3003", "http://localhost:3003"};
}

// Checks only the JSON shape; whether the strings are valid versions is decided later in
// parse_dev_update_manifest. For example {"version":"1.2.0"} gives "1.2.0" and no minimum, while
// {"version":2} fails.
std::expected<DevUpdateManifest, std::string> parse_dev_update_manifest_body(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("invalid type: expected struct DevUpdateManifest"));
  QUILLOW_TRY(version, required_member(*parsed, "version"));
  if (!version->is_string()) return std::unexpected(std::string("invalid type: `version` must be a string"));
  DevUpdateManifest m{version->get<std::string>(), std::nullopt};
  // An absent member and an explicit null both mean that there is no minimum; any other non-string
  // value fails the whole manifest.
  if (auto minimum = parsed->find("minimumSupportedVersion"); minimum != parsed->end() && !minimum->is_null()) {
    if (!minimum->is_string()) {
      return std::unexpected(std::string("invalid type: `minimumSupportedVersion` must be a string or null"));
    }
    m.minimum_supported_version = minimum->get<std::string>();
  }
  return m;
}

std::expected<DevUpdateManifest, std::string> fetch_dev_update_manifest(const std::vector<std::string>& origins) {
  // The page's hint names where the development server was looked for.
  const std::string unreachable =
      origins.empty() ? std::string(kUnreachable) : std::string(kUnreachable) + ": " + origins.front();
  for (const auto& origin : origins) {
    auto url = origin + "/api/desktop/check-updates";
    auto client = net::client_for(net::HttpPurpose::update_manifest, url);
    auto answer = net::new_request(client, "GET", url).header("Cache-Control", "no-cache").send();
    if (!answer) {
      // Only a refused or failed connection moves on to the next origin. The first server that can
      // be reached settles the result, even when its answer is an error.
      if (answer.error().kind == net::HttpFailure::Kind::send && answer.error().connect_failed) continue;
      return std::unexpected("Check updates request failed: " + answer.error().description);
    }
    // A server that lacks the route is reported like one that is not running, so the page can give
    // the same hint for both.
    if (answer->status == 404) return std::unexpected(unreachable);
    if (answer->ok()) {
      auto body = net::answer_body(*answer);
      auto manifest = body ? parse_dev_update_manifest_body(*body) : std::unexpected(std::move(body).error());
      if (!manifest) return std::unexpected("Check updates parse failed: " + manifest.error());
      return manifest;
    }
    if (answer->status >= 500 && answer->status <= 599) {
      // A 500 whose body is a JSON object with a string `error` is passed on as a configuration
      // problem: {"error":"no version"} becomes "DEV_UPDATE_CONFIG_INVALID: no version". A 500
      // with another body, or a 503, counts as unreachable.
      if (answer->status == 500) {
        auto body = parse_json_strict(answer->body);
        if (body && body->is_object()) {
          auto error = body->find("error");
          if (error != body->end() && error->is_string()) {
            return std::unexpected(std::string(kConfigInvalid) + ": " + error->get<std::string>());
          }
        }
      }
      return std::unexpected(unreachable);
    }
    return std::unexpected("Check updates request failed (HTTP " + net::status_text(answer->status) + ").");
  }
  // Reached when no origin accepted a connection, or when the list was empty.
  return std::unexpected(unreachable);
}

// Running 1.0.0 against release 1.2.0 with minimum 1.1.0 gives available and required; running
// 1.1.0 gives available only; running 1.2.0 gives neither. A version that does not parse on either
// side is an error, not "no update".
std::expected<DevUpdateEvaluation, std::string> parse_dev_update_manifest(std::string_view current_version,
                                                                          const DevUpdateManifest& manifest) {
  auto version_text = std::string(trim_blanks(manifest.version));
  auto version = parse_semver_field(version_text);
  if (!version) return std::unexpected(version.error());
  auto current = parse_semver_field(current_version);
  if (!current) return std::unexpected(current.error());
  DevUpdateEvaluation e;
  // A missing, empty or blank minimum is treated the same: no minimum and never required.
  auto minimum_text = std::string(trim_blanks(manifest.minimum_supported_version.value_or("")));
  if (!minimum_text.empty()) {
    auto minimum = parse_semver_field(minimum_text);
    if (!minimum) return std::unexpected(minimum.error());
    // Keeps the minimum at or below the release, so that installing the offered version always
    // satisfies it. Minimum 1.3.0 with release 1.2.0 is refused.
    if (*minimum > *version) {
      return std::unexpected("minimumSupportedVersion " + minimum_text + " must not be greater than release " +
                             version_text);
    }
    e.minimum_supported_version = minimum_text;
    e.update_required = *current < *minimum;
  }
  // Required implies available. Unlike the release comparator, this one offers only higher
  // versions: running 1.3.0 against a manifest of 1.2.0 gives no update.
  e.available = *current < *version || e.update_required;
  if (e.available) e.version = version_text;
  return e;
}

namespace {

std::expected<DevUpdateEvaluation, std::string> fetch_and_evaluate(const std::vector<std::string>& origins,
                                                                   std::string_view current_version) {
  auto manifest = fetch_dev_update_manifest(origins);
  if (!manifest) return std::unexpected(manifest.error());
  return parse_dev_update_manifest(current_version, *manifest);
}

}  // namespace

std::expected<AppUpdateState, std::string> simulated_check(App& app, bool user_check,
                                                           const std::vector<std::string>& origins) {
  auto& updater = app.state().get<AppUpdater>();
  // A busy updater is not an error here; the caller gets the current state unchanged. The release
  // guard is created only after the claim succeeds, so a declined call cannot end another caller's
  // check.
  if (updater.operation_active() || !updater.try_begin_check()) return updater.state();
  FlagRelease release{updater, &AppUpdater::end_check};

  // Starts from the initial state instead of the current one, so that results of an earlier
  // rehearsal do not carry over.
  auto state = updater.initial_state();
  state.status = "checking";
  state.dev_simulation = true;
  emit_app_update_state(app, state);

  auto evaluation = fetch_and_evaluate(origins, state.current_version);
  if (!evaluation) {
    // A background check hides its failure: the state goes back to idle without an error and the
    // call succeeds. A user's check both publishes the error and returns it.
    state.status = user_check ? "error" : "idle";
    state.error = user_check ? std::optional<std::string>(evaluation.error()) : std::nullopt;
    state.dev_simulation = false;
    auto published = emit_app_update_state(app, state);
    if (user_check) return std::unexpected(evaluation.error());
    return published;
  }
  state.minimum_supported_version = evaluation->minimum_supported_version;
  state.dev_simulation = true;
  state.dev_simulation_complete = false;
  if (evaluation->available) {
    state.status = "available";
    state.version = evaluation->version;
    state.update_required = evaluation->update_required;
    auto published = emit_app_update_state(app, state);
    // The state is published before the panel is shown. The panel is taken only for a required
    // update, so an optional one leaves it untouched.
    if (evaluation->update_required && updater.take_simulation_panel() && updater.hooks().show_control_panel) {
      updater.hooks().show_control_panel(app);
    }
    return published;
  }
  state.status = "upToDate";
  state.version.reset();
  state.update_required = false;
  updater.clear_simulation_gate();
  return emit_app_update_state(app, state);
}

std::expected<AppUpdateState, std::string> simulated_run(App& app, const std::vector<std::string>& origins) {
  auto& updater = app.state().get<AppUpdater>();
  // Unlike the check, a run that cannot claim its slot fails, because the caller asked for work
  // that will not happen.
  if (!updater.try_begin_operation()) return std::unexpected(std::string(kOperationInProgress));
  FlagRelease release{updater, &AppUpdater::end_operation};

  auto state = updater.state();
  state.status = "checking";
  state.error.reset();
  state.dev_simulation = true;
  state.dev_simulation_complete = false;
  emit_app_update_state(app, state);

  // Publishes the state as filled in so far, so it must be called while `state` still describes
  // the current stage. The text is copied into the state before it is moved into the returned
  // error.
  auto fail = [&](std::string text) -> std::expected<AppUpdateState, std::string> {
    state.status = "error";
    state.error = text;
    emit_app_update_state(app, state);
    return std::unexpected(std::move(text));
  };
  // The manifest is fetched again, so the run acts on what the server says now, not on an earlier
  // check.
  auto evaluation = fetch_and_evaluate(origins, state.current_version);
  if (!evaluation) return fail(evaluation.error());
  if (!evaluation->available) {
    state.status = "upToDate";
    state.version.reset();
    return emit_app_update_state(app, state);
  }
  if (!evaluation->version) return fail("Dev update target version missing.");

  using namespace std::chrono_literals;
  state.version = evaluation->version;
  state.minimum_supported_version = evaluation->minimum_supported_version;
  state.release_notes.reset();
  state.update_required = evaluation->update_required;
  // No bytes are transferred: the count jumps from 0 to the total after the first pause. The three
  // pauses block the calling thread for 1.5 seconds in all, with the operation slot held
  // throughout.
  state.status = "downloading";
  state.downloaded_bytes = 0;
  state.total_bytes = 4096000;
  emit_app_update_state(app, state);
  std::this_thread::sleep_for(700ms);
  state.downloaded_bytes = 4096000;
  state.status = "preparingInstall";
  emit_app_update_state(app, state);
  std::this_thread::sleep_for(400ms);
  state.status = "installing";
  emit_app_update_state(app, state);
  std::this_thread::sleep_for(400ms);
  state.status = "upToDate";
  state.version.reset();
  state.error.reset();
  state.update_required = false;
  state.dev_simulation_complete = true;
  state.release_notes = std::string(kSimulationComplete);
  updater.clear_simulation_gate();
  updater.clear_simulation_panel();
  return emit_app_update_state(app, state);
}

AppUpdateState dismiss_dev_update_simulation(App& app) {
  auto& updater = app.state().get<AppUpdater>();
  updater.clear_simulation_gate();
  updater.clear_simulation_panel();
  return emit_app_update_state(app, updater.initial_state());
}

}  // namespace quillow::app_updater
