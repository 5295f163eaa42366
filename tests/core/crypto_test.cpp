/*
 * Checks UUID creation, SHA-256, Base64 and bounded random numbers. Digests and encodings are
 * compared with fixed known values, and the streaming hash is compared with the one-shot hash.
 * Random results have no fixed answer, so those tests check form, range and spread over many
 * draws.
 */
#include <core/crypto.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillow {
namespace {

TEST(NewUuidV4, is_a_fresh_lower_case_version_4_uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto uuid = new_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      // The hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(uuid[at], '-') << uuid;
      } else {
        EXPECT_NE(std::string_view("0123456789abcdef").find(uuid[at]), std::string_view::npos) << uuid;
      }
    }
    // Position 14 opens the third group and holds the version digit.
    EXPECT_EQ(uuid[14], '4') << uuid;
    // Position 19 opens the fourth group. Its top two bits are fixed to binary 10 for this UUID
    // variant, which leaves the digits 8, 9, a and b.
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Sha256, hex_digests_of_known_inputs) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view bytes;
    std::string_view hex;
  } cases[] = {
      {""sv, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"sv},
      {"abc"sv, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"sv},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"sv,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"sv},
      // Every byte counts, an inner NUL included.
      {"a\0b"sv, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.bytes;
    const auto raw = sha256(c.bytes);
    // Ties the raw digest to the hex form at both ends: for "abc" the first byte is 0xba, and its
    // high half 11 is the digit b. A reversed byte order would fail.
    EXPECT_EQ(raw[0] >> 4, std::stoi(std::string(c.hex.substr(0, 1)), nullptr, 16));
    EXPECT_EQ(raw[31] & 15, std::stoi(std::string(c.hex.substr(63, 1)), nullptr, 16));
  }
}

// Decoding is strict and all or nothing. In "QR==" the letters stand for 16 and 17, giving 010000
// 010001: the first eight bits are A, but the four left over are 0001, so the text is refused.
// Only "QQ==" is accepted for A. With a space as the sole ignored character, a tab still causes
// refusal.
TEST(Base64Decode, reads_padded_standard_base64_whole) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    const char* ignore;
    std::optional<std::string_view> bytes;
  } cases[] = {
      {""sv, nullptr, ""sv},
      {"QUJD"sv, nullptr, "ABC"sv},
      {"QUI="sv, nullptr, "AB"sv},
      {"QQ=="sv, nullptr, "A"sv},
      {"+/8="sv, nullptr, "\xFB\xFF"sv},
      {"AA=="sv, nullptr, "\0"sv},
      // Padding is required and ends the text.
      {"QQ"sv, nullptr, std::nullopt},
      {"QQ="sv, nullptr, std::nullopt},
      {"QQ==QUJD"sv, nullptr, std::nullopt},
      {"Q==="sv, nullptr, std::nullopt},
      {"===="sv, nullptr, std::nullopt},
      // Bits past the last byte must be zero.
      {"QR=="sv, nullptr, std::nullopt},
      // The URL-safe alphabet is not this one.
      {"-_8="sv, nullptr, std::nullopt},
      // Blanks only where the caller allows them.
      {"QU JD"sv, nullptr, std::nullopt},
      {"QU JD\r\n"sv, " \t\r\n", "ABC"sv},
      {"QU\tJ D"sv, " ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto bytes = base64_decode(c.text, c.ignore);
    // Success must match before the bytes are compared; an empty text is a success with no bytes,
    // which differs from a refusal.
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value()) << c.text;
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes) << c.text;
    }
  }
}

// The standard form is padded and the URL form is not. FB FF splits into 62, 63 and 60, written as
// +/8= or -_8.
TEST(Base64Encode, writes_each_alphabet_and_reads_back) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  } cases[] = {
      {""sv, ""sv, ""sv},
      {"A"sv, "QQ=="sv, "QQ"sv},
      {"AB"sv, "QUI="sv, "QUI"sv},
      {"ABC"sv, "QUJD"sv, "QUJD"sv},
      // The two alphabets differ in their last two letters.
      {"\xFB\xFF"sv, "+/8="sv, "-_8"sv},
      {"\0\0\0\0"sv, "AAAAAA=="sv, "AAAAAA"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard) << c.standard;
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::url), c.url) << c.url;
    // Only the standard form is read back, since the decoder requires padding and refuses the URL
    // letters.
    const auto back = base64_decode(base64_encode(c.bytes));
    ASSERT_TRUE(back.has_value()) << c.standard;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
  }
  // Appending keeps what the text held before.
  std::string prefixed = "data:,";
  const unsigned char raw[] = {'A', 'B', 'C'};
  append_base64(prefixed, raw);
  EXPECT_EQ(prefixed, "data:,QUJD");
}

TEST(Sha256Stream, pieces_hash_as_the_whole) {
  // These 56 bytes and the 9 or more that SHA-256 adds exceed one 64-byte block, so finishing has
  // to process a second one.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // A cut at 0 or at the full length makes one piece empty; 31 gives pieces of 31 and 25 bytes.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{31}, text.size()}) {
    Sha256Stream stream;
    stream.add(std::string_view(text).substr(0, cut));
    // An empty piece in the middle must leave the state unchanged.
    stream.add("");
    stream.add(std::string_view(text).substr(cut));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(text)) << cut;
  }
  EXPECT_EQ(Sha256Stream().finish_hex(), sha256_hex(""));
}

TEST(RandomBelow, stays_below_the_bound_and_reaches_every_value) {
  std::set<std::uint32_t> seen;
  // With 400 even draws from four values, the chance of missing one is about 4 in 10^50, so the
  // test does not fail by luck.
  for (int i = 0; i < 400; ++i) {
    const auto n = random_below(4);
    ASSERT_LT(n, 4u);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 4u);
  // A bound of 1 leaves 0 as the sole result.
  EXPECT_EQ(random_below(1), 0u);
}

}  // namespace
}  // namespace quillow
