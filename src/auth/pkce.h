#pragma once

#include <string>
#include <string_view>

namespace quillow::auth {

inline constexpr std::string_view kPkceAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// `length` characters drawn uniformly from the alphabet with the operating
// system's secure random source.
std::string random_pkce_text(std::size_t length);

// base64url without padding of the SHA-256 of the verifier (43 characters).
std::string code_challenge(std::string_view verifier);

}  // namespace quillow::auth
