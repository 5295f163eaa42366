/*
 * Wraps libsodium for random ids and numbers, SHA-256 and Base64. Each function that enters the
 * library first passes through ensure_sodium, directly or through the function it calls;
 * Sha256Stream does so once in its constructor, which add and finish_hex rely on. Both ways of
 * hashing end in hex when text is wanted.
 */
#include <core/crypto.h>

#include <core/panic.h>

#include <sodium.h>

namespace quillow {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void ensure_sodium() {
  // The static runs sodium_init once even when threads race here. It returns 1 if the library was
  // already set up, so any non-negative result counts as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) panic("the secure random source could not be initialised");
}

std::string hex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  ensure_sodium();
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high four bits become version 4 and the low four stay random: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits become the variant 10, so this byte's first hex digit is 8, 9, a or b.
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

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

struct Sha256Stream::State {
  crypto_hash_sha256_state sha;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  ensure_sodium();
  crypto_hash_sha256_init(&state_->sha);
}

void append_base64(std::string& out, std::span<const unsigned char> bytes, Base64Alphabet alphabet) {
  ensure_sodium();
  const int variant =
      alphabet == Base64Alphabet::url ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
  const std::size_t at = out.size();
  const std::size_t room = sodium_base64_encoded_len(bytes.size(), variant);  // with the terminating NUL
  // The encoder also writes a terminating NUL, so room is made for it and cut off below. Five
  // bytes in the padded alphabet need 8 characters plus the NUL: a 3-character string grows to 12,
  // then shrinks to 11.
  out.resize(at + room);
  sodium_bin2base64(out.data() + at, room, bytes.data(), bytes.size(), variant);
  out.resize(at + room - 1);
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  std::string out;
  append_base64(out, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, alphabet);
  return out;
}

// Defined here because unique_ptr can delete State only where the type is complete.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->sha, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256Stream::finish_hex() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state_->sha, digest.data());
  return hex(digest);
}

std::uint32_t random_below(std::uint32_t bound) {
  ensure_sodium();
  // A bound of 0 yields 0, as 1 does.
  return randombytes_uniform(bound);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, const char* ignore) {
  ensure_sodium();
  // Whole groups of four give three bytes each, and the extra 3 covers a partial group: 10
  // characters get 9 bytes of room and need at most 7.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder reports success even when it stops early at a foreign
  // character, so the end must be compared too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace quillow
