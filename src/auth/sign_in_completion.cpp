#include <auth/flow.h>

#include <core/text.h>
#include <auth/web_api.h>
#include <core/native_log.h>

#include <atomic>

namespace quillow::auth {

namespace {

Result<> open_control_panel_at(App& app, const AuthController& auth, std::string_view tab) {
  if (auto open = auth.hooks().open_control_panel_at) return open(app, tab);
  // Until the control panel's navigation exists: show and focus the window.
  if (auto shown = app.windows().show("control-panel"); !shown) return shown;
  return app.windows().set_focus("control-panel");
}

void report_failure(App& app, AuthController& auth, std::uint64_t generation, AccountState failed) {
  if (auth.generation() != generation) return;
  set_account_state_gated(app, auth, std::move(failed));
  auth.finish_active_login(generation);
}

// A sign-in that is complete, while its bearer goes to the credential store.
struct SignedIn {
  AppHandle app;
  std::shared_ptr<AuthController> auth;
  std::uint64_t generation = 0;  // after the sign-in changed the account
  std::string bearer;
  SessionUser user;

  // Only while the sign-in is still this one. Caller holds the session gate.
  void show_locked(AccountState::Keyring keyring) const {
    if (auth->generation() != generation || auth->read_bearer() != bearer) return;
    set_account_state(*app, *auth, AccountState::signed_in(user, keyring));
  }
};

// The store may take long (an unseen prompt to create a keyring, a session
// bus that never answers): the card says it is saving, then how it went.
// An answer after the time limit still corrects the card. Waits at most
// that limit, on the completion task's own thread.
void keep_in_keyring(const std::shared_ptr<const SignedIn>& signed_in) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto queued = save_bearer(*signed_in->auth, signed_in->bearer, [signed_in, answered](const Result<>& saved) {
    if (!saved) auth_debug_log("sign-in kept in memory: " + saved.error());
    answered->store(true);
    // Off the store's thread, which nobody may wait for under the gate.
    signed_in->app->runtime().spawn([signed_in, ok = saved.has_value()] {
      std::lock_guard gate(signed_in->auth->session_gate());
      signed_in->show_locked(ok ? AccountState::Keyring::saved : AccountState::Keyring::not_saved);
    });
  });
  if (!queued) return;
  // Ends as soon as the store answers.
  (void)queued->wait_until(std::chrono::steady_clock::now() + signed_in->auth->keyring_save_limit());
  std::lock_guard gate(signed_in->auth->session_gate());
  // Read under the gate: an answer that came first has its own update queued behind it.
  if (!answered->load()) signed_in->show_locked(AccountState::Keyring::not_saved);
}

}  // namespace

void complete_sign_in(App& app, const std::shared_ptr<AuthController>& auth, const std::string& verifier,
                      std::uint64_t generation, CallbackResult result) {
  if (auto* failure = std::get_if<std::string>(&result)) {
    report_failure(app, *auth, generation, AccountState::error(std::move(*failure), true));
    return;
  }
  const auto& callback = std::get<SignInCode>(result);
  auto exchanged = exchange_sign_in_code(callback.code, callback.state, verifier);
  if (!exchanged) {
    native_log(app, "[native] sign-in failed: " + exchanged.error().detail);
    report_failure(app, *auth, generation, AccountState::sign_in_failed(std::move(exchanged.error().cause)));
    return;
  }
  if (is_blank(exchanged->bearer)) {
    report_failure(app, *auth, generation, AccountState::error(std::string(kEmptyTokenRefused), true));
    return;
  }

  // Signed in once the service has handed out the session; the bearer is
  // saved afterwards, within a time limit of its own.
  auto signed_in = std::make_shared<SignedIn>(
      SignedIn{clone_app_handle(app), auth, 0, exchanged->bearer, std::move(exchanged->user)});
  {
    std::lock_guard gate(auth->session_gate());
    if (auth->generation() != generation) return;  // cancelled or signed out meanwhile
    auth->replace_bearer(std::move(exchanged->bearer));
    set_account_state(app, *auth, AccountState::signed_in(signed_in->user, AccountState::Keyring::saving));
    signed_in->generation = auth->generation();
  }
  auth->finish_active_login(generation);
  (void)open_control_panel_at(app, *auth, "pets");
  keep_in_keyring(signed_in);
}

}  // namespace quillow::auth
