#include <auth/flow.h>

#include <auth/web_api.h>

namespace quillow::auth {

namespace {

Result<> open_control_panel_at(App& app, const AuthController& auth, std::string_view tab) {
  if (auto open = auth.hooks().open_control_panel_at) return open(app, tab);
  // Until the control panel's navigation exists: show and focus the window.
  if (auto shown = app.shell().show("control-panel"); !shown) return shown;
  return app.shell().set_focus("control-panel");
}

void report_failure(App& app, AuthController& auth, std::uint64_t generation, std::string message) {
  if (auth.generation() != generation) return;
  set_account_state_gated(app, auth, AccountState::error(std::move(message), true));
  auth.finish_active_login(generation);
}

}  // namespace

void complete_sign_in(App& app, const std::shared_ptr<AuthController>& auth, const std::string& verifier,
                      std::uint64_t generation, CallbackResult result) {
  if (auto* failure = std::get_if<std::string>(&result)) {
    report_failure(app, *auth, generation, std::move(*failure));
    return;
  }
  const auto& callback = std::get<SignInCode>(result);
  auto exchanged = exchange_sign_in_code(callback.code, callback.state, verifier);
  if (!exchanged) {
    report_failure(app, *auth, generation, std::move(exchanged.error()));
    return;
  }

  if (auth->generation() != generation) return;
  // The store is written before the gate is taken: a store that does not
  // answer must not hold up a cancel or a sign-out, which wait for the gate.
  std::optional<std::string> notice;
  auto saved = save_bearer(*auth, exchanged->bearer);
  if (!saved) {
    if (!saved.error().store_unavailable) {
      report_failure(app, *auth, generation, std::move(saved.error().message));
      return;
    }
    // No usable credential store: the sign-in lasts until the program ends,
    // and the state says so. Never written to a file.
    auth_debug_log("sign-in kept in memory: " + saved.error().message);
    notice = std::string(kInMemoryNotice);
  }
  {
    std::unique_lock gate(auth->session_gate());
    if (auth->generation() != generation) {
      // Cancelled or signed out meanwhile: the token stays nowhere.
      gate.unlock();
      if (saved) (void)forget_stored_bearer(*auth, exchanged->bearer);
      return;
    }
    auth->replace_bearer(std::move(exchanged->bearer));
    set_account_state(app, *auth, AccountState::signed_in(std::move(exchanged->user), std::move(notice)));
  }
  auth->finish_active_login(generation);
  (void)open_control_panel_at(app, *auth, "pets");
}

}  // namespace quillow::auth
