/*
 * Table tests for the byte-wise text helpers: lower-casing, case-blind comparison and
 * percent-encoding. Inputs are string views with explicit lengths, so an inner NUL is part of the
 * text instead of its end.
 */
#include <core/ascii.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillow {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view in;
  std::string_view out;
};

// The characters @ [ ` { sit directly outside the ranges A-Z and a-z, so a range check that is off
// by one shows up here.
TEST(AsciiLower, folds_only_ascii_capitals) {
  const Case cases[] = {
      {""sv, ""sv},
      {"Hello World"sv, "hello world"sv},
      {"AZaz09@[`{"sv, "azaz09@[`{"sv},
      // UTF-8 bytes and controls pass untouched: \xC3\x89 is a capital E acute.
      {"\xC3\x89T\xC3\xA9"sv, "\xC3\x89t\xC3\xA9"sv},
      {"A\0B"sv, "a\0b"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
}

TEST(AsciiIequals, folds_only_ascii_capitals_and_needs_equal_lengths) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {""sv, ""sv, true},
      {"Content-Type"sv, "content-type"sv, true},
      {"LOCALHOST"sv, "localhost"sv, true},
      {"content-type"sv, "content-types"sv, false},
      {"a"sv, ""sv, false},
      // '@' and '`' sit next to 'A' and 'a' and do not fold to them.
      {"@"sv, "`"sv, false},
      {"\xC3\x89"sv, "\xC3\xA9"sv, false},
      {"a\0b"sv, "A\0B"sv, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // The swapped call checks symmetry, which matters most for unequal lengths: "a" against ""
    // must fail from either side.
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// A space becomes %20, not a plus sign, and a multi-byte character is escaped byte by byte: C3 A9
// gives %C3%A9.
TEST(PercentEncode, keeps_unreserved_bytes_and_escapes_the_rest_in_upper_hex) {
  const Case cases[] = {
      {""sv, ""sv},
      {"AZaz09-._~"sv, "AZaz09-._~"sv},
      {"a b/+\xC3\xA9"sv, "a%20b%2F%2B%C3%A9"sv},
      {"?&=#%"sv, "%3F%26%3D%23%25"sv},
      {"\0\x7F\xFF"sv, "%00%7F%FF"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillow
