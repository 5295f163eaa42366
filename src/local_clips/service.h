#pragma once

#include <net/service_error.h>

#include <core/app.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillow::local_clips {

// "Not signed in." for notSignedIn, else the error's one-line text.
std::string service_error_text(const net::ServiceError& error);

// <service base>/api/desktop/pet-actions/<trimmed pet id, one encoded segment>
std::string pet_actions_url(std::string_view pet_id);

// The shared service POST: JSON body with the bearer, the envelope's `data`
// back, or the service's error. Debug lines go to "[quillow-pet-details]".
net::ServiceResult<Json> post_json(std::string_view url, std::string_view token, const Json& body);

// The board's rows from an answer body, each with all ten members; none when
// the body is not a valid envelope (the reason in `why`).
std::optional<Json> read_board_answer(std::string_view body, std::string* why = nullptr);

// The command bodies.
net::ServiceResult<Json> pet_action_board(App& app, std::string_view pet_id);
net::ServiceResult<Json> pet_action_op(App& app, std::string_view pet_id, std::string_view clip_key,
                                       std::string_view op);

// "[quillow-pet-details] <message>" on standard error when debugging.
void pet_details_log(std::string_view message);

}  // namespace quillow::local_clips
