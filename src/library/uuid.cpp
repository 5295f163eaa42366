/*
 * Turns 16 random bytes from libsodium into hyphenated hex text.
 */
#include <library/uuid.h>

#include <sodium.h>

namespace quillow::library {

std::string new_uuid_v4() {
  static const int ready = sodium_init();
  (void)ready;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Byte 6 gets version 4 in its high nibble, so 0xAB becomes 0x4B; byte 8 gets variant bits 10.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace quillow::library
