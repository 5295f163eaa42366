#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// A fresh version-4 UUID from the system's secure random source, lower
// case and hyphenated (36 characters).
std::string new_uuid_v4();

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

enum class Base64Alphabet {
  standard,  // RFC 4648 section 4, padded
  url,       // RFC 4648 section 5, unpadded
};

// Appends `bytes` encoded in that alphabet to `out`.
void append_base64(std::string& out, std::span<const unsigned char> bytes,
                   Base64Alphabet alphabet = Base64Alphabet::standard);
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard);

// SHA-256 over bytes that arrive piece by piece (a file read in chunks).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hex digits; the stream
  // is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A number from 0 to `bound` - 1, each equally likely, from the system's
// secure random source.
std::uint32_t random_below(std::uint32_t bound);

// Standard-alphabet Base64 with its padding and no stray bits, the whole
// text read; characters in `ignore` (a C string, or none) are skipped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, const char* ignore = nullptr);

}  // namespace quillow
