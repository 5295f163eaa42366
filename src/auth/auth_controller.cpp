/*
 * Keeps the account session in memory and moves it from one state to the next. The bearer, account
 * state, active login and hooks each have their own mutex and are handed out as copies or plain
 * values. set_account_state is the central step: it compares identities, stores the new state,
 * tells the windows and then runs the hooks. The session gate keeps whole account changes apart,
 * and a raised generation tells slower work that its session is over. Access to the credential
 * store goes through a queue.
 */
#include <auth/auth_controller.h>

#include <auth/account_credits.h>
#include <core/text.h>
#include <core/native_log.h>
#include <core/panic.h>

namespace quillow::auth {

// Only raises the flag; it does not wait for the listener to end.
void stop_login_listener(const ActiveLogin& login) {
  if (login.stop) login.stop->store(true);
}

AuthController::AuthController(std::shared_ptr<platform::CredentialStore> store, std::string credential_service)
    : credential_service_(std::move(credential_service)) {
  // Without a store the credentials are kept in memory, so a sign-in does not outlast the process.
  if (!store) store = platform::make_memory_credential_store();
  credentials_ = std::make_unique<platform::CredentialQueue>(std::move(store));
}

AuthController::~AuthController() { stop_active_login(); }

std::optional<std::string> AuthController::read_bearer() const {
  std::lock_guard lock(bearer_lock_);
  return bearer_;
}

void AuthController::replace_bearer(std::optional<std::string> bearer) {
  std::lock_guard lock(bearer_lock_);
  bearer_ = std::move(bearer);
}

AccountState AuthController::account_state_snapshot() const {
  std::lock_guard lock(snapshot_lock_);
  return clone_account_state(state_);
}

void AuthController::store_active_login(ActiveLogin login) {
  std::lock_guard lock(active_login_lock_);
  // A new login replaces the one in progress, whose listener is told to stop first.
  if (active_login_) stop_login_listener(*active_login_);
  active_login_ = std::move(login);
}

void AuthController::stop_active_login() {
  std::lock_guard lock(active_login_lock_);
  if (active_login_) stop_login_listener(*active_login_);
  active_login_.reset();
}

void AuthController::finish_active_login(std::uint64_t generation) {
  std::lock_guard lock(active_login_lock_);
  // Guards against a late finish: if login 3 ends after login 4 was stored, the newer one keeps
  // running.
  if (active_login_ && active_login_->generation == generation) {
    stop_login_listener(*active_login_);
    active_login_.reset();
  }
}

std::optional<std::uint64_t> AuthController::active_login_generation() const {
  std::lock_guard lock(active_login_lock_);
  if (!active_login_) return std::nullopt;
  return active_login_->generation;
}

void AuthController::set_hooks(AccountHooks hooks) {
  std::lock_guard lock(hooks_lock_);
  hooks_ = std::move(hooks);
}

// Returns a copy so that a hook runs without the lock and may itself use the controller's hooks.
AccountHooks AuthController::hooks() const {
  std::lock_guard lock(hooks_lock_);
  return hooks_;
}

bool AuthController::claim_offline_recheck(std::chrono::steady_clock::time_point now,
                                           std::chrono::steady_clock::duration interval) {
  std::lock_guard lock(recheck_lock_);
  // The test and the update share one lock, so two simultaneous callers cannot both claim. With a
  // 60-second interval and a claim at 0, a call at 59 is refused and one at 60 succeeds. A refusal
  // does not move the time.
  if (last_recheck_ && now - *last_recheck_ < interval) return false;
  last_recheck_ = now;
  return true;
}

std::shared_ptr<AuthController> auth_controller(const App& app) {
  auto auth = app.state().try_get<AuthController>();
  if (!auth) panic("state() called before manage() for quillow::auth::AuthController");
  return auth;
}

namespace {
void clear_private_pet_list(App& app, const AuthController& auth) {
  if (auto clear = auth.hooks().clear_private_pet_list) clear(app);
}
}  // namespace

// The caller holds the session gate: the old state is read and the new one stored under separate
// locks, so another writer could otherwise slip in between.
void set_account_state(App& app, AuthController& auth, AccountState state) {
  auto current = auth.account_state_snapshot();
  const bool identity_changed = current.identity() != state.identity();
  if (identity_changed) {
    // Going from user 7 to user 8, or to signed out, raises the generation; a new state for the
    // same user does not. Moving to signing_in keeps the number, so work tagged with it stays
    // valid.
    if (state.status != AccountState::Status::signing_in) auth.raise_generation();
    clear_private_pet_list(app, auth);
  }
  // This and the payload are worked out before the state is moved away below.
  const bool entered_sign_in =
      state.status == AccountState::Status::signed_in && current.status != AccountState::Status::signed_in;
  Json payload = account_state_json(state);
  {
    // The lock covers only the assignment, so the event and the hooks can take a snapshot without
    // blocking on it.
    std::lock_guard lock(auth.snapshot_lock_);
    auth.state_ = std::move(state);
  }
  app.windows().emit_all("account-state-changed", payload);
  // After the state is stored: the hooks' work reads the new identity.
  if (identity_changed) {
    if (auto hook = auth.hooks().identity_changed) hook(app);
  }
  // Differs from the identity test: switching directly from one signed-in user to another does not
  // run this hook.
  if (entered_sign_in) {
    if (auto hook = auth.hooks().signed_in) hook(app);
  }
}

std::optional<std::string> signed_in_user_id(const App& app) {
  auto identity = auth_controller(app)->account_state_snapshot().identity();
  return identity ? std::optional<std::string>(*identity) : std::nullopt;
}

// For callers that do not hold the gate. Code already under it, such as local_sign_out, calls
// set_account_state directly.
void set_account_state_gated(App& app, AuthController& auth, AccountState state) {
  std::lock_guard gate(auth.session_gate());
  set_account_state(app, auth, std::move(state));
}

// The returned number identifies the new attempt; work that still carries an older one can tell
// that it has been overtaken.
std::uint64_t begin_account_change(App& app, AuthController& auth) {
  std::lock_guard gate(auth.session_gate());
  clear_private_pet_list(app, auth);
  return auth.raise_generation();
}

platform::PendingCredential<> local_sign_out(App& app, AuthController& auth) {
  // Raised first, so that work in progress is outdated before anything is torn down.
  // set_account_state raises it again if a user was signed in, so compare generations for equality
  // and do not count steps.
  auth.raise_generation();
  auth.stop_active_login();
  clear_private_pet_list(app, auth);
  clear_credits_cache(app);
  // Queued, not waited for: the gate is held, and a store that does not
  // answer must not hold up the sign-out. A later save is queued after it.
  auto removal =
      auth.credentials().submit<void>([service = auth.credential_service()](platform::CredentialStore& store) {
        // A missing entry is logged as cleared, but the store's result is returned unchanged. The
        // service name is captured by value because the job can run after this function has
        // returned.
        auto removed = store.remove(service, kBearerUser);
        if (removed || removed.error().kind == platform::CredentialError::Kind::no_entry) {
          auth_debug_log("keychain: cleared bearer token");
        }
        return removed;
      });
  // The bearer in memory goes whether or not the store manages the removal, and before the windows
  // hear of the sign-out.
  auth.replace_bearer(std::nullopt);
  set_account_state(app, auth, AccountState::signed_out());
  return removal;
}

// Loads only the bearer and does not sign anyone in. Without a deadline it blocks until the store
// answers. A blank secret counts as none.
void load_saved_bearer(App& app, AuthController& auth, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto pending = auth.credentials().read(auth.credential_service(), kBearerUser);
  auto secret = deadline ? pending.wait_until(*deadline) : pending.wait();
  if (secret) {
    if (is_blank(*secret)) {
      auth.replace_bearer(std::nullopt);
    } else {
      auth.replace_bearer(std::move(*secret));
      auth_debug_log("keychain: loaded bearer token");
    }
    return;
  }
  if (secret.error().kind == platform::CredentialError::Kind::no_entry) {
    auth.replace_bearer(std::nullopt);
    auth_debug_log("keychain: no saved bearer token");
    return;
  }
  // Any other failure leaves the bearer in memory as it was and publishes a recoverable error.
  set_account_state_gated(
      app, auth,
      AccountState::error("Could not read saved sign-in from the system keychain: " + secret.error().message, true));
}

// A blank bearer is refused before anything is queued, and `answered` is then not called.
// Otherwise `answered` gets a readable text from within the queued job, while the returned handle
// carries the store's own error.
std::expected<platform::PendingCredential<>, std::string> save_bearer(AuthController& auth, std::string_view bearer,
                                                                      std::function<void(const Result<>&)> answered) {
  if (is_blank(bearer)) return std::unexpected(std::string(kEmptyTokenRefused));
  return auth.credentials().submit<void>([service = auth.credential_service(), bearer = std::string(bearer),
                                          answered = std::move(answered)](platform::CredentialStore& store) {
    auto written = store.write(service, kBearerUser, bearer);
    if (written) auth_debug_log("keychain: saved bearer token");
    if (answered) {
      answered(written ? Result<>()
                       : std::unexpected("Could not save sign-in to the system keychain: " + written.error().message));
    }
    return written;
  });
}

void auth_debug_log(std::string_view text) { debug_line("[quillow-auth]", text); }

}  // namespace quillow::auth
