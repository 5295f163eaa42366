#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quillow {

// What a fallible step returns: its value, or a text a person can read.
template <class T = void>
using Result = std::expected<T, std::string>;

// Returns an expected's error from the function (as the function's error
// type) or goes on: QUILLOW_TRY(var, expr) unwraps the value into `var`,
// QUILLOW_TRY(expr) only checks.
#define QUILLOW_TRY(...) QUILLOW_TRY_PICK_(__VA_ARGS__, QUILLOW_TRY_BIND_, QUILLOW_TRY_CHECK_, )(__VA_ARGS__)
#define QUILLOW_TRY_PICK_(a, b, chosen, ...) chosen
#define QUILLOW_TRY_BIND_(var, expr)                                            \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(var##_result_).value()
#define QUILLOW_TRY_CHECK_(expr)                                                                            \
  do {                                                                                                      \
    if (auto quillow_try_ = (expr); !quillow_try_) return std::unexpected(std::move(quillow_try_).error()); \
  } while (0)

}  // namespace quillow
