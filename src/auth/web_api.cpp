/*
 * Sends the account service's two sign-in requests and turns the answers into results for the
 * callers. The code exchange judges its answer in place and yields a bearer with its user, or a
 * failure with a text for the log. The session check hands its answer to a separate function that
 * needs no network. Both accept a token from the same response header, but treat an empty one
 * differently.
 */
#include <auth/web_api.h>

#include <auth/auth_controller.h>
#include <config/app_config.h>
#include <core/json_fields.h>
#include <core/json_strict.h>
#include <core/native_log.h>
#include <core/text.h>
#include <net/answer_json.h>

namespace quillow::auth {

// `is_visible_ascii` accepts an empty text, so emptiness needs the test of its own below. One byte
// outside the range, such as 0x01 or 0x80, drops the whole header value.
std::optional<std::string> refreshed_token(const net::HttpResponse& response, bool allow_empty) {
  const std::string* value = response.header("set-auth-token");
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  if (value->empty() && !allow_empty) return std::nullopt;
  return *value;
}

std::expected<SignInExchange, SignInFailure> exchange_sign_in_code(std::string_view code, std::string_view state,
                                                                   std::string_view verifier) {
  const std::string base(config::service_base_url());
  const auto url = net::auth_api_url("/zonel/token");
  auth_debug_log("POST " + url + " state=" + preview_value(state));

  Json body;
  body["code_verifier"] = verifier;
  body["state"] = state;
  body["token"] = code;
  auto request = net::new_request(net::client_for(net::HttpPurpose::account_api, url), "POST", url);
  request.json_body(body.dump());
  // Sent without a SendControl, unlike `fetch_session`, so a cancelled sign-in is not stopped
  // here; `complete_sign_in` drops the outcome by comparing generations.
  auto answer = request.send();
  if (!answer) {
    return std::unexpected(SignInFailure{net::ServiceError::network(), "Network error while signing in (" + url +
                                                                           "): " + answer.error().description +
                                                                           ". Is " + base + " reachable?"});
  }

  if (answer->ok()) {
    auto header_token = refreshed_token(*answer, true);
    auto parsed = net::read_answer_json(*answer);
    const auto unexpected_answer = [](const std::string& why) {
      return std::unexpected(
          SignInFailure{net::ServiceError::invalid_response(), "Unexpected sign-in response: " + why});
    };
    if (!parsed) return unexpected_answer(parsed.error());
    if (!parsed->is_object()) return unexpected_answer("invalid type, expected an object");
    // Required even when the header's token will replace it: a body without `token` fails the
    // exchange.
    auto token = required_string(*parsed, "token");
    if (!token) return unexpected_answer(token.error());
    auto user_member = required_member(*parsed, "user");
    if (!user_member) return unexpected_answer(user_member.error());
    auto user = read_session_user(**user_member);
    if (!user) return unexpected_answer(user.error());
    auth_debug_log("token exchange ok user_id=" + preview_value(user->id) + " email=" + preview_value(user->email));
    // A header that is present but empty still wins over the body's token; `complete_sign_in` then
    // finds the bearer blank and refuses it.
    return SignInExchange{header_token ? std::move(*header_token) : std::move(*token), std::move(*user)};
  }

  const std::string text = utf8_lossy(answer->body);
  const std::string status = net::status_text(answer->status);
  auth_debug_log("token exchange failed: HTTP " + status + " body=" + std::string(first_chars(text, 300)));
  const auto failed = [&](std::string detail) {
    return std::unexpected(
        SignInFailure{net::ServiceError::http(static_cast<std::uint16_t>(answer->status)), std::move(detail)});
  };
  // The detail comes from the first of these that exists: a string `message` in a JSON object, the
  // start of the raw body, or a fixed hint for a blank body. The body {"message":"expired"} gives
  // a text ending in "): expired".
  auto parsed = parse_json_strict(text);
  if (parsed && parsed->is_object()) {
    auto message = parsed->find("message");
    if (message != parsed->end() && message->is_string()) {
      return failed("Sign-in failed (HTTP " + status + "): " + message->get<std::string>());
    }
  }
  if (!is_blank(text)) return failed("Sign-in failed (HTTP " + status + "): " + std::string(first_chars(text, 200)));
  return failed("Sign-in failed (HTTP " + status + "). Check your connection to the Quillow production API (" + base +
                ").");
}

// Status 401, a null body and a null or absent user mean signed out. Other error statuses and
// bodies that cannot be read give `failed`, so a garbled answer is not taken for a sign-out.
SessionAnswer read_session_answer(const net::HttpResponse& response) {
  if (response.status == 401) {
    auth_debug_log("get-session: HTTP 401 (signed out)");
    return {SessionAnswer::Kind::signed_out};
  }
  if (!response.ok()) {
    auth_debug_log("get-session failed: HTTP " + std::to_string(response.status));
    return {SessionAnswer::Kind::failed};
  }
  auto token = refreshed_token(response, false);
  auto parsed = net::read_answer_json(response);
  if (!parsed) return {SessionAnswer::Kind::failed};
  if (parsed->is_null()) {
    auth_debug_log("get-session: empty session");
    return {SessionAnswer::Kind::signed_out};
  }
  // Starts as null, so an object without `user` ends like one with `"user": null`: signed out.
  Json user_value;
  if (parsed->is_object()) {
    auto it = parsed->find("user");
    if (it != parsed->end()) user_value = *it;
  } else if (parsed->is_array()) {
    // The array form holds the user as its single element: [null] means signed out, while []
    // fails.
    if (parsed->size() != 1) return {SessionAnswer::Kind::failed};
    user_value = (*parsed)[0];
  } else {
    return {SessionAnswer::Kind::failed};
  }
  if (user_value.is_null()) return {SessionAnswer::Kind::signed_out};
  auto user = read_session_user(user_value);
  if (!user) return {SessionAnswer::Kind::failed};
  auth_debug_log("get-session ok user_id=" + preview_value(user->id) + " email=" + preview_value(user->email));
  return {SessionAnswer::Kind::signed_in, std::move(*user), std::move(token)};
}

// Both a stopped request and a real failure return `failed`; callers must look at `stopped` to
// tell them apart.
SessionAnswer fetch_session(std::string_view bearer, const net::SendControl& control, bool& stopped) {
  stopped = false;
  const auto url = net::auth_api_url("/get-session");
  auth_debug_log("GET " + url);
  auto request = net::new_request(net::client_for(net::HttpPurpose::account_api, url), "GET", url);
  // When the request does not accept the bearer, nothing is sent and `stopped` stays false.
  if (!request.bearer(bearer)) {
    auth_debug_log("get-session: sign-in token withheld from this origin");
    return {SessionAnswer::Kind::failed};
  }
  auto answer = request.send(control);
  if (!answer) {
    stopped = answer.error().kind == net::HttpFailure::Kind::stopped;
    return {SessionAnswer::Kind::failed};
  }
  return read_session_answer(*answer);
}

}  // namespace quillow::auth
