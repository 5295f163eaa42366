#include <library/pet_details.h>

#include <auth/http_client.h>
#include <auth/answer_json.h>
#include <auth/text_util.h>
#include <core/native_log.h>

namespace quillow::library {

namespace {
constexpr std::string_view kTag = "[quillow-pet-details]";
}

auth::ServiceResult<Json> get_json(const std::string& url, const std::string& bearer) {
  auto client = auth::client_for(auth::HttpPurpose::account_api, url);
  auto request = auth::new_request(client, "GET", url);
  request.bearer(bearer);
  auto answer = request.send();
  if (!answer) {
    debug_line(kTag, "GET " + url + " → network error: " + answer.error().description);
    return std::unexpected(auth::ServiceError::network());
  }
  if (answer->status == 401) return std::unexpected(auth::ServiceError::not_signed_in());
  if (!answer->ok()) {
    debug_line(kTag, "GET " + url + " → HTTP " + std::to_string(answer->status) +
                         " body=" + auth::body_excerpt(auth::utf8_lossy(answer->body)));
    return std::unexpected(auth::ServiceError::http(static_cast<std::uint16_t>(answer->status)));
  }
  // A member given twice keeps its later value in these answers.
  auto reply = auth::read_answer_json(*answer, true);
  if (!reply) {
    debug_line(kTag, "GET " + url + " → unreadable answer: " + reply.error());
    if (answer->body_error) return std::unexpected(auth::ServiceError::invalid_response(*answer->body_error));
    return std::unexpected(auth::ServiceError::invalid_response());
  }
  return std::move(*reply);
}

}  // namespace quillow::library
