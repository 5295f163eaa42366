#pragma once

#include <core/json.h>

#include <optional>
#include <string>

namespace quillow {

// The text, or null when there is none.
inline Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace quillow
