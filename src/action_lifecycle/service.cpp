/*
 * Sends a JSON POST with a bearer and turns the outcome into parsed JSON or a ServiceError. The
 * small text helpers join the built-in origin with a path, while post_json takes a finished
 * address. Failures other than a 401 write a debug line, and a body quoted there goes through
 * excerpt first.
 */
#include <action_lifecycle/service.h>

#include <action_lifecycle/poll_format.h>

#include <config/app_config.h>
#include <core/native_log.h>
#include <core/text.h>
#include <net/answer_json.h>
#include <net/http_client.h>

namespace quillow::action_lifecycle {

std::string service_base_url() { return std::string(config::service_base_url()); }

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The path must bring its own leading slash, because those at the end of the origin are removed.
std::string service_url(std::string_view path) { return trim_trailing_slashes(service_base_url()) + std::string(path); }

void pet_details_log(std::string_view message) { debug_line("[quillow-pet-details]", message); }

std::string trimmed_copy(std::string_view text) { return std::string(trim(text)); }

namespace {
std::string excerpt(std::string_view body) {
  if (is_valid_utf8(body)) return net::body_excerpt(body);
  // Bytes that are not UTF-8 become U+FFFD before the cut.
  std::string clean;
  for (std::size_t i = 0; i < body.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // The bytes a lead byte announces are kept together when they fit and are valid. Otherwise one
    // byte is replaced and the scan resumes at the next, so 'a', 0xE2, 'b' gives 'a', U+FFFD, 'b'.
    if (i + len <= body.size() && is_valid_utf8(body.substr(i, len))) {
      clean.append(body.substr(i, len));
      i += len;
    } else {
      clean += "\uFFFD";
      i += 1;
    }
  }
  return net::body_excerpt(clean);
}
}  // namespace

net::ServiceResult<Json> post_json(const std::string& url, const Json& body, const std::string& bearer) {
  using net::ServiceError;
  auto request = net::new_request(net::client_for(net::HttpPurpose::account_api, url), "POST", url);
  (void)request.bearer(bearer);  // only ever to the service origin
  request.json_body(body.dump());
  auto response = request.send();
  if (!response) {
    pet_details_log("POST " + url + " \u2192 network error: " + response.error().description);
    return std::unexpected(ServiceError::network());
  }
  const auto status = response->status;
  // Tested before the general failure path, so a 401 becomes not_signed_in and its body is not
  // logged.
  if (status == 401) return std::unexpected(ServiceError::not_signed_in());
  if (response->ok()) {
    auto parsed = net::read_answer_json(*response, true);
    if (!parsed) {
      pet_details_log("POST " + url + " \u2192 JSON envelope parse failed: " + parsed.error() +
                      " body=" + excerpt(response->body));
      return std::unexpected(ServiceError::invalid_response());
    }
    return std::move(*parsed);
  }
  pet_details_log("POST " + url + " \u2192 HTTP " + std::to_string(status) + " body=" + excerpt(response->body));
  // A 402 whose body does not read as a payment answer falls through to the plain HTTP error.
  if (status == 402) {
    if (auto payment = net::read_payment_body(response->body)) return std::unexpected(*payment);
  }
  return std::unexpected(ServiceError::http(static_cast<std::uint16_t>(status)));
}

}  // namespace quillow::action_lifecycle
