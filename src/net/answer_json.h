#pragma once

#include <core/json.h>
#include <core/json_strict.h>
#include <net/http_client.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillow::net {

// A pet list runs from kilobytes to a few megabytes.
inline constexpr std::uint64_t kPetListAnswerMaxBytes = 8u << 20;

// The body of an answer that was read whole, or why it was not.
std::expected<std::string_view, std::string> answer_body(const HttpResponse& answer);

// Every JSON answer of the service is read here: the body within the cap
// it was received under, then the strict reader with its nesting limit.
std::expected<Json, std::string> read_answer_json(const HttpResponse& answer, bool later_duplicate_wins = false);

}  // namespace quillow::net
