#include <auth/pkce.h>

#include <core/crypto.h>
#include <core/panic.h>

#include <sodium.h>

#include <mutex>

namespace quillow::auth {

namespace {
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) panic("the secure random source could not be initialised");
  });
}
}  // namespace

std::string random_pkce_text(std::size_t length) {
  sodium_ready();
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    out += kPkceAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kPkceAlphabet.size()))];
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  std::string out;
  append_base64(out, sha256(verifier), Base64Alphabet::url);
  return out;
}

}  // namespace quillow::auth
