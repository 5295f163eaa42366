#pragma once

#include <expected>
#include <string>

namespace quillow {

// What a fallible step returns: its value, or a text a person can read.
template <class T = void>
using Result = std::expected<T, std::string>;

}  // namespace quillow
