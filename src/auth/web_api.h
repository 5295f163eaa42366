#pragma once

#include <auth/account_state.h>
#include <net/http_client.h>
#include <net/service_error.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::auth {

struct SignInExchange {
  std::string bearer;
  SessionUser user;
};

// A failed exchange: its kind, for the person, and the whole story (the
// address, the service's answer, the reader's words), for the log.
struct SignInFailure {
  net::ServiceError cause;  // network, http or invalidResponse, without a detail
  std::string detail;
};

// Exchanges the browser's authorization code for the session bearer.
std::expected<SignInExchange, SignInFailure> exchange_sign_in_code(std::string_view code, std::string_view state,
                                                                   std::string_view verifier);

// What the service says of a saved bearer.
struct SessionAnswer {
  enum class Kind { signed_in, signed_out, failed };
  Kind kind = Kind::failed;
  std::optional<SessionUser> user;
  std::optional<std::string> replacement_token;  // from "set-auth-token"
};

// GET /api/auth/get-session with the bearer. `stopped` is set when the
// control abandoned the request (nothing was answered).
SessionAnswer fetch_session(std::string_view bearer, const net::SendControl& control, bool& stopped);

// Judges a get-session answer.
SessionAnswer read_session_answer(const net::HttpResponse& response);

// The "set-auth-token" header when present, non-empty and visible ASCII.
std::optional<std::string> refreshed_token(const net::HttpResponse& response, bool allow_empty);

}  // namespace quillow::auth
