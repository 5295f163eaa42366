/*
 * Checks the stored session with the server and turns the answer into the account state.
 * verify_session copies the bearer and the generation under the session gate, asks without holding
 * it, then takes it again and applies the answer only if neither has changed. The offline recheck
 * and the background finish both go through it with a deadline of their own.
 */
#include <auth/session_check.h>

#include <auth/web_api.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace quillow::auth {

// Returns false only when the request was stopped or ran out of time, which leaves the state
// untouched. True also covers a failed request and an outdated answer.
bool verify_session(App& app, AuthController& auth, const net::SendControl& control) {
  std::string bearer;
  std::uint64_t generation = 0;
  {
    std::lock_guard gate(auth.session_gate());
    auto current = auth.read_bearer();
    if (!current) {
      set_account_state(app, auth, AccountState::signed_out());
      return true;
    }
    bearer = std::move(*current);
    generation = auth.generation();
  }

  bool stopped = false;
  auto answer = fetch_session(bearer, control, stopped);  // outside every lock
  if (stopped) return false;

  std::lock_guard gate(auth.session_gate());
  if (control.should_stop()) return false;
  // The account changed while the request ran, so this answer belongs to an older session and is
  // dropped.
  if (auth.generation() != generation || auth.read_bearer() != bearer) return true;
  switch (answer.kind) {
    // A failure says nothing about the bearer, so it is kept for a later check.
    case SessionAnswer::Kind::failed: set_account_state(app, auth, AccountState::offline_pending()); break;
    case SessionAnswer::Kind::signed_out: local_sign_out(app, auth); break;
    case SessionAnswer::Kind::signed_in:
      if (answer.replacement_token) {
        // Queued, not waited for under the gate; the new token is used in memory regardless.
        (void)auth.credentials().write(auth.credential_service(), kBearerUser, *answer.replacement_token);
        auth_debug_log("keychain: saved bearer token");
        auth.replace_bearer(*answer.replacement_token);
      }
      set_account_state(app, auth, AccountState::signed_in(std::move(*answer.user)));
      break;
  }
  return true;
}

bool recheck_offline_session(App& app, AuthController& auth) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kInterval = std::chrono::minutes(1);
  constexpr auto kLimit = std::chrono::seconds(10);
  if (auth.account_state_snapshot().status != AccountState::Status::offline_pending_verification) return false;
  const auto now = Clock::now();
  // Claimed only after the status check, so calls in another state don't use up the one recheck
  // per minute.
  if (!auth.claim_offline_recheck(now, kInterval)) return false;
  auth_debug_log("rechecking the offline session");
  (void)verify_session(app, auth, net::SendControl{nullptr, now + kLimit});
  return true;
}

void finish_session_check_in_background(App& app, std::shared_ptr<AuthController> auth,
                                        std::chrono::milliseconds limit) {
  auth_debug_log("finishing the session check in the background");
  app.runtime().spawn([handle = clone_app_handle(app), auth = std::move(auth), limit] {
    std::optional<std::string> bearer;
    std::uint64_t generation = 0;
    {
      std::lock_guard gate(auth->session_gate());
      // Remembered before the check, to tell afterwards whether the session is still the same.
      bearer = auth->read_bearer();
      generation = auth->generation();
    }
    if (!bearer) return;
    if (verify_session(*handle, *auth, net::SendControl{nullptr, std::chrono::steady_clock::now() + limit})) return;
    // Out of time again: unknown, not signed out, so a later recheck asks.
    std::lock_guard gate(auth->session_gate());
    if (auth->generation() != generation || auth->read_bearer() != bearer) return;
    set_account_state(*handle, *auth, AccountState::offline_pending());
  });
}

}  // namespace quillow::auth
