#include <core/crypto.h>

#include <sodium.h>

namespace quillow {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

std::string new_uuid_v4() {
  ensure_sodium();
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  ensure_sodium();
  static_assert(std::tuple_size_v<Sha256Digest> == crypto_hash_sha256_BYTES);
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void append_base64(std::string& out, std::span<const unsigned char> bytes, Base64Alphabet alphabet) {
  ensure_sodium();
  const int variant =
      alphabet == Base64Alphabet::url ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
  const std::size_t at = out.size();
  const std::size_t room = sodium_base64_encoded_len(bytes.size(), variant);  // with the terminating NUL
  out.resize(at + room);
  sodium_bin2base64(out.data() + at, room, bytes.data(), bytes.size(), variant);
  out.resize(at + room - 1);
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  std::string out;
  append_base64(out, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, alphabet);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, const char* ignore) {
  ensure_sodium();
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace quillow
