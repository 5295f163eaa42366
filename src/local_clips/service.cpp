/*
 * Talks to the account service about a pet's actions: it reads the action board, posts single
 * operations, and provides the POST that the ZIP upload shares. Both commands note the account
 * generation before reading the bearer token and compare it once a successful answer is in, so a
 * result fetched for one account is not handed on under another. Network failures, HTTP statuses
 * and unreadable bodies become ServiceError values, with the details going to the debug log. A
 * delete the service has accepted is then carried out on the local clip too.
 */
#include <local_clips/service.h>

#include <clip_files/layout.h>
#include <local_clips/deletion.h>

#include <auth/auth_controller.h>
#include <core/ascii.h>
#include <core/json_strict.h>
#include <core/native_log.h>
#include <core/text.h>
#include <net/http_client.h>
#include <store/database.h>
#include <store/pets.h>

#include <fmt/format.h>

namespace quillow::local_clips {

namespace {

using net::ServiceError;

// The nesting limit handed to the strict parser for both kinds of service answer.
constexpr std::size_t kMaxJsonDepth = 64;

// A member that must be there with one JSON type.
bool has(const Json& object, const char* key, Json::value_t type) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  // The JSON library gives a parsed non-negative integer its own unsigned type, so comparing types
  // directly would refuse a plain 5; is_number_integer accepts both kinds.
  if (type == Json::value_t::number_integer) return it->is_number_integer();
  return it->type() == type;
}

}  // namespace

void pet_details_log(std::string_view message) { debug_line("[quillow-pet-details]", message); }

std::string service_error_text(const ServiceError& error) {
  if (error.kind == ServiceError::Kind::not_signed_in) return "Not signed in.";
  return net::web_api_error_message(error);
}

std::string pet_actions_url(std::string_view pet_id) {
  return net::service_api_url("/api/desktop/pet-actions/" + percent_encode(trim(pet_id)));
}

// The checks run from transport to status to envelope, and the first that fails decides the error.
// `data` is returned as it came, so its shape is for the caller to check.
net::ServiceResult<Json> post_json(std::string_view url, std::string_view token, const Json& body) {
  auto client = net::client_for(net::HttpPurpose::account_api, url);
  auto answer = client->send("POST", std::string(url),
                             {{"Authorization", "Bearer " + std::string(token)}, {"Content-Type", "application/json"}},
                             body.dump(), {});
  if (!answer) {
    pet_details_log(fmt::format("POST {} → network error: {}", url, answer.error().description));
    return std::unexpected(ServiceError::network());
  }
  const auto text = clip_files::lossy_utf8(answer->body);
  // Tested before the general status branch, so that an expired or refused token shows as not
  // signed in and not as a plain HTTP error.
  if (answer->status == 401) return std::unexpected(ServiceError::not_signed_in());
  if (!answer->ok()) {
    pet_details_log(fmt::format("POST {} → HTTP {} body={}", url, answer->status, net::body_excerpt(text)));
    // A 402 whose body reads as payment details returns those; otherwise it falls through to the
    // plain HTTP error with status 402.
    if (answer->status == 402) {
      if (auto payment = net::read_payment_body(text)) return std::unexpected(*payment);
    }
    return std::unexpected(ServiceError::http(static_cast<std::uint16_t>(answer->status)));
  }
  // A body error takes the place of parsing, so the answer counts as invalid even if the text that
  // did arrive would parse.
  auto parsed = answer->body_error ? std::unexpected(*answer->body_error) : parse_json_strict(text, kMaxJsonDepth);
  std::string why;
  if (!parsed) why = parsed.error();
  else if (!parsed->is_object() || !parsed->contains("data")) why = "missing field `data` in struct ApiEnvelope";
  if (!why.empty()) {
    pet_details_log(fmt::format("POST {} → JSON envelope parse failed: {} body={}", url, why, net::body_excerpt(text)));
    return std::unexpected(ServiceError::invalid_response());
  }
  return (*parsed)["data"];
}

// All or nothing: the first bad member rejects the whole body, not just its row. Rows are built
// anew from the named members, so others the service may send are not passed on. An empty `rows`
// array is valid and gives an empty board.
std::optional<Json> read_board_answer(std::string_view body, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<Json> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  auto parsed = parse_json_strict(body, kMaxJsonDepth);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object() || !has(*parsed, "data", Json::value_t::object))
    return fail("invalid or missing field `data`");
  const auto& data = (*parsed)["data"];
  if (!has(data, "rows", Json::value_t::array)) return fail("invalid or missing field `rows`");
  Json rows = Json::array();
  for (const auto& row : data["rows"]) {
    if (!row.is_object()) return fail("invalid type: expected struct PetActionMenuRow");
    Json out = Json::object();
    for (const char* key : {"clipKey", "status"}) {
      if (!has(row, key, Json::value_t::string)) return fail(fmt::format("invalid or missing field `{}`", key));
      out[key] = row[key];
    }
    for (const char* key : {"canRegenerate", "canDelete"}) {
      if (!has(row, key, Json::value_t::boolean)) return fail(fmt::format("invalid or missing field `{}`", key));
      out[key] = row[key];
    }
    // Missing and null are the same for these six and both come out as null, so a reader finds the
    // key in every row. Another type, such as a number, fails the body.
    for (const char* key : {"mp4Url", "mp4FileName", "webmUrl", "webmFileName", "rawUrl", "rawFileName"}) {
      auto it = row.find(key);
      if (it == row.end() || it->is_null()) {
        out[key] = nullptr;
      } else if (it->is_string()) {
        out[key] = *it;
      } else {
        return fail(fmt::format("invalid type for `{}`", key));
      }
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

net::ServiceResult<Json> pet_action_board(App& app, std::string_view pet_id) {
  auto controller = auth::auth_controller(app);
  // Read before the token. If the account changes between the two reads or during the request, the
  // comparison below sees it; the other order could pair an old token with the new generation.
  const auto generation = controller->generation();
  auto token = controller->read_bearer();
  if (!token) return std::unexpected(ServiceError::not_signed_in());
  const auto url = pet_actions_url(pet_id);
  auto client = net::client_for(net::HttpPurpose::account_api, url);
  auto answer = client->send("GET", url, {{"Authorization", "Bearer " + *token}}, std::nullopt, {});
  if (!answer) {
    pet_details_log(fmt::format("GET {} → network error: {}", url, answer.error().description));
    return std::unexpected(ServiceError::network());
  }
  if (answer->status == 401) return std::unexpected(ServiceError::not_signed_in());
  const auto text = clip_files::lossy_utf8(answer->body);
  if (!answer->ok()) {
    pet_details_log(fmt::format("GET {} → HTTP {} body={}", url, answer->status, net::body_excerpt(text)));
    return std::unexpected(ServiceError::http(static_cast<std::uint16_t>(answer->status)));
  }
  // Comes after the status checks, so a failed request keeps its own error even if the account
  // changed meanwhile.
  if (controller->generation() != generation) return std::unexpected(ServiceError::account_changed());
  // `why` also steers the flow: a body error fills it and parsing is skipped; otherwise it is
  // empty and read_board_answer fills it on failure.
  std::string why = answer->body_error.value_or("");
  auto rows = why.empty() ? read_board_answer(text, &why) : std::nullopt;
  if (!rows) {
    pet_details_log(fmt::format("GET {} → parse failed: {}", url, why));
    return std::unexpected(ServiceError::invalid_response());
  }
  return std::move(*rows);
}

net::ServiceResult<Json> pet_action_op(App& app, std::string_view pet_id, std::string_view clip_key,
                                       std::string_view op) {
  // Another operation ends here, before the token is read or anything is sent.
  if (op != "mock" && op != "delete" && op != "regenerate") return std::unexpected(ServiceError::invalid_response());
  // A required update blocks changes only; pet_action_board has no such check, so the board can
  // still be read.
  if (update_required(app)) return std::unexpected(ServiceError::blocked());
  auto controller = auth::auth_controller(app);
  const auto generation = controller->generation();
  auto token = controller->read_bearer();
  if (!token) return std::unexpected(ServiceError::not_signed_in());
  pet_details_log(fmt::format("pet_action_op petId={} clipKey={} op={}", pet_id, clip_key, op));
  Json body = Json::object();
  body["clipKey"] = clip_key;
  body["op"] = op;
  auto answer = post_json(pet_actions_url(pet_id), *token, body);
  if (!answer) return std::unexpected(answer.error());
  // The service has already accepted the operation by now. On an account change the local deletion
  // is skipped and the caller is told of the change.
  if (controller->generation() != generation) return std::unexpected(ServiceError::account_changed());
  // A pet that is not adopted here has nothing local to delete.
  if (op == "delete" && store::require_adopted_pet(store::database_state(app), trim(pet_id))) {
    // The deletion at the service stands whatever happens here, so a local failure is logged and
    // the command still succeeds.
    if (auto deleted = delete_local_pet_action(app, pet_id, clip_key); !deleted) {
      pet_details_log("pet action delete local clip failed: " + deleted.error());
    }
  }
  return Json(nullptr);
}

}  // namespace quillow::local_clips
