/*
 * Checks that optional_json turns an absent text into JSON null and a present one into a JSON
 * string, even when it is empty.
 */
#include <core/json_optional.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

TEST(OptionalJson, text_or_null_and_an_empty_text_stays_a_text) {
  const struct {
    std::optional<std::string> text;
    const char* dumped;
  } cases[] = {
      {std::nullopt, "null"},
      {std::string(), "\"\""},
      {std::string("tabby"), "\"tabby\""},
  };
  for (const auto& c : cases) EXPECT_EQ(optional_json(c.text).dump(), c.dumped);
}

}  // namespace
}  // namespace quillow
