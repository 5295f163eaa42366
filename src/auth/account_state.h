#pragma once

#include <core/json.h>
#include <net/service_error.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::auth {

// The signed-in user as the service describes it.
struct SessionUser {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> image;
  std::optional<std::string> role;  // "admin" marks an administrator

  bool operator==(const SessionUser&) const = default;
};

// Reads the object form {id, name, email, image?, role?} or the array form
// [id, name, email, image?, role?]; other members are ignored.
std::expected<SessionUser, std::string> read_session_user(const Json& value);

// {id, name, email, image (null when absent), role (only when present)}.
Json session_user_json(const SessionUser& user);

// What the page shows of the account.
struct AccountState {
  enum class Status { signed_out, signing_in, signed_in, offline_pending_verification, error };

  // signedIn only: whether the bearer is in the credential store yet.
  enum class Keyring {
    saved,      // or loaded from it: the sign-in outlasts this run
    saving,     // the store has not answered yet (it may be showing a prompt)
    not_saved,  // the store failed or did not answer in time: the sign-in lasts until the program quits
  };

  Status status = Status::signed_out;
  std::string message;               // signingIn, error
  std::optional<SessionUser> user;   // signedIn (always), offlinePendingVerification (optional)
  bool recoverable = false;          // error
  Keyring keyring = Keyring::saved;  // signedIn
  // error of a sign-in the service refused or never answered: its kind,
  // which the page shows in the person's language (the library's words go
  // to the log).
  std::optional<net::ServiceError> cause;

  static AccountState signed_out() { return {}; }
  static AccountState signing_in(std::string message) { return {Status::signing_in, std::move(message)}; }
  static AccountState signed_in(SessionUser user, Keyring keyring = Keyring::saved) {
    return {Status::signed_in, {}, std::move(user), false, keyring};
  }
  static AccountState offline_pending(std::optional<SessionUser> user = std::nullopt) {
    return {Status::offline_pending_verification, {}, std::move(user)};
  }
  static AccountState error(std::string message, bool recoverable) {
    return {Status::error, std::move(message), std::nullopt, recoverable};
  }
  // "Sign-in failed: " and the error's line ("network error", "HTTP 500").
  static AccountState sign_in_failed(net::ServiceError cause);

  // The user's id when signed in; every other state has no identity.
  std::optional<std::string_view> identity() const;

  bool operator==(const AccountState&) const = default;
};

// The texts of a signed-in state whose bearer is not in the store; the page
// shows its own translations of them, by the state's `keyring` member.
inline constexpr std::string_view kKeyringSavingNotice =
    "Saving your sign-in to the keyring \u2014 answer the keyring prompt if one is open";
inline constexpr std::string_view kInMemoryNotice = "You stay signed in until Quillow quits.";

// signedIn: {status, user}, and while the bearer is not in the store
// `keyring` ("saving" or "notSaved") with the English text as `message`.
Json account_state_json(const AccountState& state);
inline AccountState clone_account_state(const AccountState& state) { return state; }

}  // namespace quillow::auth
