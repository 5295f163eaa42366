/*
 * Turns service answers that failed into ServiceError values, and those values into JSON or a line
 * of text. service_error_for_status maps the status and takes the amounts of a 402 from its body
 * through read_payment_body. The functions share no state, so they can be called in any order.
 */
#include <net/service_error.h>

#include <core/json_strict.h>
#include <core/text.h>
#include <net/answer_json.h>

namespace quillow::net {

namespace {
// These strings go out as the "kind" member, so changing one changes the serialized form.
std::string_view kind_name(ServiceError::Kind kind) {
  switch (kind) {
    case ServiceError::Kind::not_signed_in: return "notSignedIn";
    case ServiceError::Kind::account_changed: return "accountChanged";
    case ServiceError::Kind::network: return "network";
    case ServiceError::Kind::http: return "http";
    case ServiceError::Kind::payment_required: return "paymentRequired";
    case ServiceError::Kind::invalid_response: return "invalidResponse";
    case ServiceError::Kind::blocked: return "blocked";
    case ServiceError::Kind::adopted_catalog_pet: return "adoptedCatalogPet";
  }
  return "network";
}

bool carries_detail(ServiceError::Kind kind) {
  return kind == ServiceError::Kind::network || kind == ServiceError::Kind::http ||
         kind == ServiceError::Kind::invalid_response;
}
}  // namespace

Json serialize_service_error(const ServiceError& error) {
  Json out = {{"kind", kind_name(error.kind)}};
  if (error.kind == ServiceError::Kind::http) out["status"] = error.status;
  if (error.kind == ServiceError::Kind::payment_required) {
    out["requiredCredits"] = error.required_credits;
    out["balance"] = error.balance;
  }
  // A detail on another kind, such as blocked, is left out, and a missing detail gives no member
  // instead of a null.
  if (carries_detail(error.kind) && error.detail) out["detail"] = *error.detail;
  return out;
}

std::string web_api_error_message(const ServiceError& error) {
  switch (error.kind) {
    case ServiceError::Kind::not_signed_in: return "not signed in";
    case ServiceError::Kind::account_changed: return "account changed";
    case ServiceError::Kind::network: return error.detail ? "network error: " + *error.detail : "network error";
    case ServiceError::Kind::http: {
      std::string text = "HTTP " + std::to_string(error.status);
      if (error.detail) text += ": " + *error.detail;
      return text;
    }
    case ServiceError::Kind::payment_required:
      // The balance comes first: 5 credits held with 20 required reads "payment required (5/20)".
      return "payment required (" + std::to_string(error.balance) + "/" + std::to_string(error.required_credits) + ")";
    case ServiceError::Kind::invalid_response:
      return error.detail ? "invalid response: " + *error.detail : "invalid response";
    case ServiceError::Kind::blocked: return "update required";
    case ServiceError::Kind::adopted_catalog_pet: return "adopted catalog pets use local action URLs only";
  }
  return "network error";
}

std::string body_excerpt(std::string_view body) {
  constexpr std::size_t kLimit = 800;
  if (body.size() <= kLimit) return std::string(body);
  auto head = utf8_prefix(body, kLimit);
  // The count starts from the real length of the head, which may be below the limit: a 1000-byte
  // body with a 798-byte head ends in "(+202 bytes)".
  return std::string(head) + "\u2026 (+" + std::to_string(body.size() - head.size()) + " bytes)";
}

std::optional<ServiceError> read_payment_body(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto member = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = parsed->find(key);
    // A missing or null amount counts as 0, so an empty object still yields a payment error with
    // two zeros.
    if (it == parsed->end() || it->is_null()) return 0;
    // Must precede the next test, since is_number_integer is true for unsigned values too.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return 0;  // negative
    // A fraction or a string rejects the whole body.
    return std::nullopt;
  };
  auto balance = member("balance");
  auto required = member("requiredCredits");
  if (!balance || !required) return std::nullopt;
  return ServiceError::payment_required(*required, *balance);
}

ServiceError service_error_for_status(const HttpResponse& response, bool chargeable) {
  if (response.status == 401) return ServiceError::not_signed_in();
  // A 402 that is not chargeable, or whose body can't be read, falls through to a plain HTTP error
  // with status 402.
  if (response.status == 402 && chargeable) {
    if (auto payment = read_payment_body(response.body)) return *payment;
  }
  return ServiceError::http(static_cast<std::uint16_t>(response.status));
}

}  // namespace quillow::net
