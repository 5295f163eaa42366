/*
 * Pins down the version rules the updater works with: which texts parse, how versions are ordered,
 * when a release counts as different from the running one, and which versions may go into a file
 * name. The tests pass literal strings to free functions and share no state. Parsing is strict,
 * while the field parser and the difference check tolerate surrounding blanks.
 */
#include <app_updater/semver.h>

#include <gtest/gtest.h>

namespace quillow::app_updater {
namespace {

TEST(SemVer, parses_valid_versions_and_names_what_is_wrong_with_others) {
  struct Case {
    const char* text;
    bool ok;
  };
  // "1.2.3-01" fails because a numeric pre-release part may not start with a zero, while
  // "1.2.3-0a" passes because the letter makes that part alphanumeric.
  for (auto [text, ok] : std::initializer_list<Case>{{"2.4.6", true},
                                                     {"0.0.0", true},
                                                     {"1.2.3-rc.1+build.5", true},
                                                     {"1.2.3+20250115", true},
                                                     {"1.2.3-0a", true},
                                                     {"2.5", false},
                                                     {"2", false},
                                                     {"01.2.3", false},
                                                     {"1.2.3-01", false},
                                                     {"1.2.3-", false},
                                                     {"1.2.3+", false},
                                                     {"1.2.3.4", false},
                                                     {"v1.2.3", false},
                                                     {"1.2.3-a..b", false},
                                                     {"1.2.3-é", false},
                                                     {"", false}}) {
    EXPECT_EQ(parse_semver(text).has_value(), ok) << text;
  }
  // The blanks are trimmed before parsing, so the message quotes '2.5' without them.
  auto field = parse_semver_field(" 2.5 ");
  ASSERT_FALSE(field);
  EXPECT_TRUE(field.error().starts_with("Invalid semver '2.5': ")) << field.error();
}

TEST(SemVer, orders_by_precedence_with_build_as_last_tie_break) {
  // Numeric parts compare as numbers (beta.2 before beta.11) and rank below words (alpha.1 before
  // alpha.beta), and a pre-release precedes its release. Standard precedence ignores build
  // metadata; here it decides between otherwise equal versions.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.0+build.1", "1.0.0+build.2",    "1.0.1",      "1.10.0",       "2.4.6",         "2.5.0",
      "10.0.0"};
  // Compares neighbours in both directions, so a new entry has to go in at its sorted place.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = version_is_lower(ascending[i], ascending[i + 1]);
    ASSERT_TRUE(lower) << lower.error();
    EXPECT_TRUE(*lower) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(*version_is_lower(ascending[i + 1], ascending[i]));
  }
}

TEST(SemVer, an_update_is_offered_when_any_part_differs) {
  EXPECT_FALSE(*release_version_differs("2.4.6", " 2.4.6 "));
  EXPECT_TRUE(*release_version_differs("2.4.6", "2.4.5"));  // lower releases are offered too
  EXPECT_TRUE(*release_version_differs("2.4.6", "2.4.6+1"));
  EXPECT_TRUE(*release_version_differs("2.4.6", "2.4.6-rc.1"));
  // Not dereferenced, unlike the lines above: an unparsable version gives an error and not an
  // answer.
  EXPECT_FALSE(release_version_differs("2.4.6", "2.4"));
}

TEST(SemVer, only_plain_versions_are_used_in_file_names) {
  EXPECT_TRUE(is_file_name_safe_version("2.5.0-rc.1+build.7"));
  // "2.5.0 " is refused although fields are trimmed elsewhere, since here the text would go into
  // the name as it is.
  for (const char* bad : {"../2.5.0", "2.5.0/x", "2.5.0 ", "2.5", "", "2.5.0\n", "2.5.0-..", "2.5.0+a/b"}) {
    EXPECT_FALSE(is_file_name_safe_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillow::app_updater
