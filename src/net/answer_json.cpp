/*
 * Turns a received answer into JSON; an answer that carries a body error comes back as that error
 * text before the parser runs, so its empty body is not mistaken for a document.
 */
#include <net/answer_json.h>

#include <core/json_strict.h>

namespace quillow::net {

std::expected<std::string_view, std::string> answer_body(const HttpResponse& answer) {
  if (answer.body_error) return std::unexpected(*answer.body_error);
  return std::string_view(answer.body);
}

std::expected<Json, std::string> read_answer_json(const HttpResponse& answer, bool later_duplicate_wins) {
  auto body = answer_body(answer);
  if (!body) return std::unexpected(std::move(body).error());
  return parse_json_strict(*body, JsonLimits{.later_duplicate_wins = later_duplicate_wins});
}

}  // namespace quillow::net
