/*
 * Checks the error values that callers of the service receive: their JSON and text forms, how an
 * HTTP status and body turn into one, and how a long body is shortened for a message. The tests
 * are independent of each other and need no network, since answers are built by hand.
 */
#include <net/service_error.h>

#include <gtest/gtest.h>

namespace quillow::net {
namespace {

TEST(ServiceError, json_and_text_forms) {
  struct Case {
    ServiceError error;
    const char* json;
    const char* text;
  };
  // Mind the order: payment_required takes the required credits first, while the text puts the
  // balance first, so (12, 3) reads 3/12. An absent detail is left out of the JSON rather than
  // written as null.
  const Case cases[] = {
      {ServiceError::not_signed_in(), R"({"kind":"notSignedIn"})", "not signed in"},
      {ServiceError::account_changed(), R"({"kind":"accountChanged"})", "account changed"},
      {ServiceError::network(), R"({"kind":"network"})", "network error"},
      {ServiceError::network("connection refused"), R"({"detail":"connection refused","kind":"network"})",
       "network error: connection refused"},
      {ServiceError::http(503), R"({"kind":"http","status":503})", "HTTP 503"},
      {ServiceError::http(409, "busy"), R"({"detail":"busy","kind":"http","status":409})", "HTTP 409: busy"},
      {ServiceError::payment_required(12, 3), R"({"balance":3,"kind":"paymentRequired","requiredCredits":12})",
       "payment required (3/12)"},
      {ServiceError::invalid_response(), R"({"kind":"invalidResponse"})", "invalid response"},
      {ServiceError::invalid_response("no task id"), R"({"detail":"no task id","kind":"invalidResponse"})",
       "invalid response: no task id"},
      {ServiceError::blocked(), R"({"kind":"blocked"})", "update required"},
      {ServiceError::adopted_catalog_pet(), R"({"kind":"adoptedCatalogPet"})",
       "adopted catalog pets use local action URLs only"},
  };
  for (const auto& c : cases) {
    // Both sides are compared as parsed values, so key order and spacing do not matter.
    EXPECT_EQ(nlohmann::json(serialize_service_error(c.error)), nlohmann::json::parse(c.json));
    EXPECT_EQ(web_api_error_message(c.error), c.text);
  }
}

TEST(ServiceError, answers_follow_the_service_conventions) {
  auto answer = [](unsigned status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // The flag decides whether a 402 may become a payment error; with false, further down, the same
  // body gives a plain HTTP 402.
  EXPECT_EQ(service_error_for_status(answer(401, ""), true), ServiceError::not_signed_in());
  EXPECT_EQ(service_error_for_status(answer(402, "{}"), true), ServiceError::payment_required(0, 0));
  EXPECT_EQ(service_error_for_status(answer(402, R"({"balance":4,"requiredCredits":10,"x":1})"), true),
            ServiceError::payment_required(10, 4));
  // Missing, null and negative amounts all count as 0, and the error is still a payment error.
  EXPECT_EQ(service_error_for_status(answer(402, R"({"balance":-4,"requiredCredits":null})"), true),
            ServiceError::payment_required(0, 0));
  EXPECT_EQ(service_error_for_status(answer(402, "not json"), true), ServiceError::http(402));
  // A number sent as a string, like a duplicate key or a body that is not JSON, makes the body
  // unusable, so only the status is kept.
  EXPECT_EQ(service_error_for_status(answer(402, R"({"balance":"4"})"), true), ServiceError::http(402));
  EXPECT_EQ(service_error_for_status(answer(402, R"({"balance":1,"balance":2})"), true), ServiceError::http(402));
  EXPECT_EQ(service_error_for_status(answer(402, "{}"), false), ServiceError::http(402));
  EXPECT_EQ(service_error_for_status(answer(500, "{}"), true), ServiceError::http(500));
}

TEST(BodyExcerpt, cuts_at_800_bytes_on_a_character_boundary) {
  EXPECT_EQ(body_excerpt(std::string(800, 'a')), std::string(800, 'a'));
  EXPECT_EQ(body_excerpt(std::string(1000, 'a')), std::string(800, 'a') + "\u2026 (+200 bytes)");
  // "é" is two bytes: byte 800 falls inside the 400th one.
  std::string accents;
  // The single leading byte shifts each pair to an odd offset: the 400th "é" covers bytes 799 and
  // 800.
  accents += 'x';
  for (int i = 0; i < 500; ++i) accents += "\xC3\xA9";
  // The text is 1 + 500 * 2 = 1001 bytes. The cut moves back to 799 so as not to split the pair,
  // leaving 1001 - 799 = 202.
  EXPECT_EQ(body_excerpt(accents), accents.substr(0, 799) + "\u2026 (+202 bytes)");
}

}  // namespace
}  // namespace quillow::net
