/*
 * Makes the random texts and the SHA-256 challenge for a PKCE sign-in, picking each character by
 * an index below the alphabet's size of 66.
 */
#include <auth/pkce.h>

#include <core/crypto.h>

namespace quillow::auth {

std::string random_pkce_text(std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    out += kPkceAlphabet[random_below(static_cast<std::uint32_t>(kPkceAlphabet.size()))];
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  std::string out;
  append_base64(out, sha256(verifier), Base64Alphabet::url);
  return out;
}

}  // namespace quillow::auth
