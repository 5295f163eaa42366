/*
 * Gives tests two Base64 overloads over the core crypto helpers: one for raw byte buffers, one for
 * string views.
 */
#pragma once

#include <core/crypto.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillow::testing {

// RFC 4648 Base64 with padding.
inline std::string base64(const unsigned char* data, std::size_t size) {
  std::string out;
  append_base64(out, {data, size});
  return out;
}

inline std::string base64(std::string_view bytes) { return base64_encode(bytes); }

}  // namespace quillow::testing
