/*
 * Reads a user from JSON in either of two layouts, and writes the user and the account state as
 * JSON for the page. Reading stops at the first bad field and returns its reason as text. Each
 * account status has its own set of members, so fields that do not belong to the current status
 * are left out. The functions work on their arguments alone and share no state.
 */
#include <auth/account_state.h>

#include <core/json_fields.h>

namespace quillow::auth {

namespace {

// The outer result says whether the value is valid, the inner one whether it is present. Null
// succeeds with no value; a number fails with a text naming the key.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& v, const char* key) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string or null");
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

std::expected<SessionUser, std::string> read_session_user(const Json& value) {
  SessionUser user;
  if (value.is_object()) {
    auto id = required_string(value, "id");
    if (!id) return std::unexpected(id.error());
    auto name = required_string(value, "name");
    if (!name) return std::unexpected(name.error());
    auto email = required_string(value, "email");
    if (!email) return std::unexpected(email.error());
    user.id = std::move(*id);
    user.name = std::move(*name);
    user.email = std::move(*email);
    // An absent or null member leaves the field empty. The first letter of the key picks the
    // target field, so a further key would need its own case.
    for (const char* key : {"image", "role"}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      auto read = optional_string(*it, key);
      if (!read) return std::unexpected(read.error());
      (key[0] == 'i' ? user.image : user.role) = std::move(*read);
    }
    return user;
  }
  if (value.is_array()) {
    // Fields go by position, so only trailing ones can be left out: a role without an image is
    // written ["7","N","E",null,"admin"]. Extra entries are refused, while the object form ignores
    // extra members.
    if (value.size() < 3 || value.size() > 5) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected a user of 3 to 5 fields");
    }
    // The two arrays run in parallel and must keep the same order as the JSON fields.
    std::string* required[] = {&user.id, &user.name, &user.email};
    const char* names[] = {"id", "name", "email"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!value[i].is_string())
        return std::unexpected("invalid type for `" + std::string(names[i]) + "`, expected a string");
      *required[i] = value[i].get<std::string>();
    }
    if (value.size() > 3) {
      auto image = optional_string(value[3], "image");
      if (!image) return std::unexpected(image.error());
      user.image = std::move(*image);
    }
    if (value.size() > 4) {
      auto role = optional_string(value[4], "role");
      if (!role) return std::unexpected(role.error());
      user.role = std::move(*role);
    }
    return user;
  }
  return std::unexpected(std::string("invalid type, expected a user object"));
}

// The result reads back as an equal user through read_session_user, since null and absent both
// give an empty field.
Json session_user_json(const SessionUser& user) {
  Json out = {{"id", user.id},
              {"name", user.name},
              {"email", user.email},
              {"image", user.image ? Json(*user.image) : Json(nullptr)}};
  if (user.role) out["role"] = *user.role;
  return out;
}

AccountState AccountState::sign_in_failed(net::ServiceError cause) {
  // Cleared before the message is built, so that neither the message nor the stored cause carries
  // the detail.
  cause.detail.reset();
  AccountState state = error("Sign-in failed: " + net::web_api_error_message(cause), true);
  state.cause = std::move(cause);
  return state;
}

// The view points into this state's user and is valid only as long as that state. A user pending
// verification has no identity, so confirming one later counts as an identity change.
std::optional<std::string_view> AccountState::identity() const {
  if (status == Status::signed_in && user) return std::string_view(user->id);
  return std::nullopt;
}

Json account_state_json(const AccountState& state) {
  switch (state.status) {
    case AccountState::Status::signed_out: return {{"status", "signedOut"}};
    case AccountState::Status::signing_in: return {{"status", "signingIn"}, {"message", state.message}};
    case AccountState::Status::signed_in: {
      Json out = {{"status", "signedIn"}, {"user", state.user ? session_user_json(*state.user) : Json(nullptr)}};
      // A saved bearer adds neither member. The notices are fixed texts; the state's own `message`
      // is not used here.
      if (state.keyring == AccountState::Keyring::saving) {
        out["keyring"] = "saving";
        out["message"] = kKeyringSavingNotice;
      } else if (state.keyring == AccountState::Keyring::not_saved) {
        out["keyring"] = "notSaved";
        out["message"] = kInMemoryNotice;
      }
      return out;
    }
    case AccountState::Status::offline_pending_verification:
      return {{"status", "offlinePendingVerification"},
              {"user", state.user ? session_user_json(*state.user) : Json(nullptr)}};
    case AccountState::Status::error: {
      Json out = {{"status", "error"}, {"message", state.message}, {"recoverable", state.recoverable}};
      if (state.cause) out["cause"] = net::serialize_service_error(*state.cause);
      return out;
    }
  }
  // Every status returns above; this covers a value outside the enumeration.
  return {{"status", "signedOut"}};
}

}  // namespace quillow::auth
