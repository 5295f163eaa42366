/*
 * Sends one GET with the account's bearer token and sorts the outcome: a transport failure, a 401,
 * another bad status and an unreadable body each become their own ServiceError, and a readable
 * body becomes JSON. The status is judged before the body is parsed.
 */
#include <library/pet_details.h>

#include <core/native_log.h>
#include <core/text.h>
#include <net/answer_json.h>
#include <net/http_client.h>

namespace quillow::library {

namespace {
constexpr std::string_view kTag = "[quillow-pet-details]";
}

net::ServiceResult<Json> get_json(const std::string& url, const std::string& bearer) {
  auto client = net::client_for(net::HttpPurpose::account_api, url);
  auto request = net::new_request(client, "GET", url);
  request.bearer(bearer);
  auto answer = request.send();
  if (!answer) {
    debug_line(kTag, "GET " + url + " → network error: " + answer.error().description);
    return std::unexpected(net::ServiceError::network());
  }
  // Has to come before the general status test, which would report it as an http error.
  if (answer->status == 401) return std::unexpected(net::ServiceError::not_signed_in());
  if (!answer->ok()) {
    debug_line(kTag, "GET " + url + " → HTTP " + std::to_string(answer->status) +
                         " body=" + net::body_excerpt(utf8_lossy(answer->body)));
    return std::unexpected(net::ServiceError::http(static_cast<std::uint16_t>(answer->status)));
  }
  // A member given twice keeps its later value in these answers.
  auto reply = net::read_answer_json(*answer, true);
  if (!reply) {
    debug_line(kTag, "GET " + url + " → unreadable answer: " + reply.error());
    // When the answer carries a body_error, it goes along with the invalidResponse; a body that is
    // merely bad JSON adds no detail.
    if (answer->body_error) return std::unexpected(net::ServiceError::invalid_response(*answer->body_error));
    return std::unexpected(net::ServiceError::invalid_response());
  }
  return std::move(*reply);
}

}  // namespace quillow::library
