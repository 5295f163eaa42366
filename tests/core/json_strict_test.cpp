/*
 * Runs parse_json_strict over a table of texts and limits, each expecting a value or an error,
 * then checks the option that accepts a repeated member.
 */
#include <core/json_strict.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillow {
namespace {

// Puts depth arrays inside each other, the innermost empty: nested(2) is `[[]]`.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonStrict, limits_and_duplicate_members) {
  struct Case {
    const char* name;
    std::string text;
    JsonLimits limits;
    std::optional<std::string> error;  // none: it reads
  };
  const Case cases[] = {
      {"at the default depth", nested(kJsonMaxDepth), {}, std::nullopt},
      {"one level deeper", nested(kJsonMaxDepth + 1), {}, "JSON nested deeper than 64 levels"},
      // Deep enough to overflow the stack when the value is copied.
      {"60,000 levels", nested(60000), {}, "JSON nested deeper than 64 levels"},
      {"brackets inside strings do not count", R"(["[[[[[[[[[[[[\"[[[["])", {.max_depth = 2}, std::nullopt},
      {"past the size cap", "[1,2,3]", {.max_bytes = 6}, "JSON text larger than 6 bytes"},
      {"a member given twice", R"({"a":1,"a":2})", {}, "duplicate field `a`"},
      {"text after the value", "{} x", {}, "syntax error"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text, c.limits);
    if (!c.error) {
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      // The expected text may stand anywhere in the error, so a row such as `syntax error` leaves
      // the wording around it open.
      EXPECT_NE(parsed.error().find(*c.error), std::string::npos) << c.name << ": " << parsed.error();
    }
  }
  // Formats that keep the later member.
  auto later = parse_json_strict(R"({"a":1,"b":0,"a":2})", JsonLimits{.later_duplicate_wins = true});
  ASSERT_TRUE(later);
  // `a` holds 2, the later value, and appears once; dump lists the members by name, not in the
  // order given.
  EXPECT_EQ(later->dump(), R"({"a":2,"b":0})");
}

}  // namespace
}  // namespace quillow
