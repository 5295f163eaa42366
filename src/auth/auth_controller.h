#pragma once

#include <auth/account_state.h>
#include <core/app.h>
#include <core/named_mutex.h>
#include <platform/credential_queue.h>
#include <platform/credential_store.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::auth {

// The credential-store entry of the session bearer. The service name must
// never change, or stored sign-ins would no longer be found.
inline constexpr std::string_view kCredentialService = "com.quillow.desktop";
inline constexpr std::string_view kBearerUser = "session-bearer";

// The pending browser sign-in. The listener thread is detached when it
// starts; stopping it only sets the flag, and the thread ends on its own
// within one poll interval.
struct ActiveLogin {
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint64_t generation = 0;
};

void stop_login_listener(const ActiveLogin& login);

// What the account needs of subsystems above it; each wires its part at
// setup, before any task runs. An unset hook does nothing (the control
// panel opener shows and focuses the control panel window).
struct AccountHooks {
  std::function<void(App&)> clear_private_pet_list;
  std::function<Result<>(App&, std::string_view tab)> open_control_panel_at;
  // The account has just become signed in. Runs with the session gate held:
  // it only starts work elsewhere.
  std::function<void(App&)> signed_in;
  // The signed-in identity has changed (someone signed in, out, or another
  // account). Runs with the session gate held: it only starts work elsewhere.
  std::function<void(App&)> identity_changed;
};

// The account session: the bearer in memory, the pending sign-in, the
// account generation, the account state and the session gate.
//
// Lock order: `session_gate()` first. "auth bearer lock", "auth active login
// lock" and "auth snapshot lock" are each held only for a copy or a
// replacement, never together and never while taking the gate.
class AuthController {
 public:
  // `credential_service` names the bearer's entry; only tests pass another.
  explicit AuthController(std::shared_ptr<platform::CredentialStore> store,
                          std::string credential_service = std::string(kCredentialService));
  ~AuthController();  // stops a pending sign-in
  AuthController(const AuthController&) = delete;
  AuthController& operator=(const AuthController&) = delete;

  // Serialises account changes; guards no data of its own.
  NamedMutex& session_gate() { return session_gate_; }

  std::optional<std::string> read_bearer() const;
  void replace_bearer(std::optional<std::string> bearer);

  // Raised by every local sign-out, sign-in start or cancel, and change of
  // the signed-in identity; account-bound work drops results across a change.
  std::uint64_t generation() const { return generation_.load(); }
  std::uint64_t raise_generation() { return generation_.fetch_add(1) + 1; }

  AccountState account_state_snapshot() const;

  void store_active_login(ActiveLogin login);  // stops the one it replaces
  void stop_active_login();
  void finish_active_login(std::uint64_t generation);
  std::optional<std::uint64_t> active_login_generation() const;

  // The credential store's calls, in order, on a thread of their own: never
  // waited for on the main thread or while the session gate is held.
  platform::CredentialQueue& credentials() { return *credentials_; }
  const std::string& credential_service() const { return credential_service_; }

  void set_hooks(AccountHooks hooks);
  AccountHooks hooks() const;

  // How long a signed-in state says the bearer is being saved before it
  // says the sign-in lasts until the program quits.
  std::chrono::milliseconds keyring_save_limit() const { return keyring_save_limit_.load(); }
  void set_keyring_save_limit(std::chrono::milliseconds limit) { keyring_save_limit_ = limit; }

  // True, and marks `now`, when no recheck of an offline session was marked
  // within `interval` before it.
  bool claim_offline_recheck(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration interval);

 private:
  friend void set_account_state(App& app, AuthController& auth, AccountState state);

  std::string credential_service_;
  std::unique_ptr<platform::CredentialQueue> credentials_;
  NamedMutex session_gate_{"auth session gate"};
  mutable NamedMutex bearer_lock_{"auth bearer lock"};
  std::optional<std::string> bearer_;
  mutable NamedMutex active_login_lock_{"auth active login lock"};
  std::optional<ActiveLogin> active_login_;
  std::atomic<std::uint64_t> generation_{0};
  mutable NamedMutex snapshot_lock_{"auth snapshot lock"};
  AccountState state_;
  mutable NamedMutex hooks_lock_{"auth hooks lock"};
  AccountHooks hooks_;
  // Time for a person to find and answer a keyring prompt.
  std::atomic<std::chrono::milliseconds> keyring_save_limit_{std::chrono::seconds(30)};
  mutable NamedMutex recheck_lock_{"auth offline recheck lock"};
  std::optional<std::chrono::steady_clock::time_point> last_recheck_;
};

// The registered controller; a lookup before setup registered it is fatal.
std::shared_ptr<AuthController> auth_controller(const App& app);

// Stores and broadcasts the state; a change of the signed-in identity
// raises the generation (except into signingIn) and clears the private pet
// list. Callers hold the session gate.
void set_account_state(App& app, AuthController& auth, AccountState state);
void set_account_state_gated(App& app, AuthController& auth, AccountState state);

// Under the gate: clears the private pet list and raises the generation.
std::uint64_t begin_account_change(App& app, AuthController& auth);

// Forgets the session locally. Callers hold the session gate; the stored
// bearer's removal is queued, and the answer tells when it is done.
platform::PendingCredential<> local_sign_out(App& app, AuthController& auth);

// The id of the signed-in account; none while nobody is signed in.
std::optional<std::string> signed_in_user_id(const App& app);

// Fills the in-memory bearer from the credential store (start-up); a store
// that has not answered by `deadline` counts as unavailable.
void load_saved_bearer(App& app, AuthController& auth,
                       std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

inline constexpr std::string_view kEmptyTokenRefused = "Refusing to store an empty sign-in token.";

// Queues the bearer's save in the credential store; touches neither the
// in-memory bearer nor the state. `answered` runs on the store's thread with
// the outcome ("Could not save sign-in to the system keychain: " and the
// store's text on failure), however late the store answers. A blank bearer
// is refused at once with `kEmptyTokenRefused`.
std::expected<platform::PendingCredential<>, std::string> save_bearer(
    AuthController& auth, std::string_view bearer, std::function<void(const Result<>&)> answered = {});

// "[quillow-auth] <text>" on standard error when debugging.
void auth_debug_log(std::string_view text);

}  // namespace quillow::auth
