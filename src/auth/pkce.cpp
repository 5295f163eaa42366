#include <auth/pkce.h>

#include <core/panic.h>

#include <sodium.h>

#include <array>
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
  sodium_ready();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(text.data());
}

}  // namespace quillow::auth
