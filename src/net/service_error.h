#pragma once

#include <core/json.h>
#include <net/http_client.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::net {

// The one error of commands backed by the online service; the page reacts
// to its `kind`.
struct ServiceError {
  enum class Kind : std::uint8_t {
    not_signed_in,
    account_changed,
    network,
    http,
    payment_required,
    invalid_response,
    blocked,
    adopted_catalog_pet,
  };

  Kind kind = Kind::network;
  std::uint16_t status = 0;            // http
  std::uint64_t required_credits = 0;  // payment_required
  std::uint64_t balance = 0;           // payment_required
  std::optional<std::string> detail;   // network, http, invalid_response

  static ServiceError not_signed_in() { return {Kind::not_signed_in}; }
  static ServiceError account_changed() { return {Kind::account_changed}; }
  static ServiceError network(std::optional<std::string> detail = std::nullopt) {
    return {Kind::network, 0, 0, 0, std::move(detail)};
  }
  static ServiceError http(std::uint16_t status, std::optional<std::string> detail = std::nullopt) {
    return {Kind::http, status, 0, 0, std::move(detail)};
  }
  static ServiceError payment_required(std::uint64_t required_credits, std::uint64_t balance) {
    return {Kind::payment_required, 0, required_credits, balance, std::nullopt};
  }
  static ServiceError invalid_response(std::optional<std::string> detail = std::nullopt) {
    return {Kind::invalid_response, 0, 0, 0, std::move(detail)};
  }
  static ServiceError blocked() { return {Kind::blocked}; }
  static ServiceError adopted_catalog_pet() { return {Kind::adopted_catalog_pet}; }

  bool operator==(const ServiceError&) const = default;
};

template <class T>
using ServiceResult = std::expected<T, ServiceError>;

Json serialize_service_error(const ServiceError& error);
std::string web_api_error_message(const ServiceError& error);

// A command's error value for a ServiceError.
inline std::unexpected<Json> service_command_error(const ServiceError& error) {
  return std::unexpected<Json>(serialize_service_error(error));
}

// The body unchanged up to 800 bytes; otherwise its first 800 bytes (cut on
// a character boundary) and "… (+N bytes)".
std::string body_excerpt(std::string_view body);

// The service's conventions for an answer outside 200-299: 401 is
// notSignedIn; 402 with a payment body is paymentRequired when the call can
// be charged; anything else is http with the status.
ServiceError service_error_for_status(const HttpResponse& response, bool chargeable);

// A failure to send, or no answer in time.
inline ServiceError service_error_for_failure(const HttpFailure&) { return ServiceError::network(); }

// The 402 body: {balance?, requiredCredits?}; missing, null or negative
// members count as 0. None when the body is not such an object.
std::optional<ServiceError> read_payment_body(std::string_view body);

}  // namespace quillow::net
