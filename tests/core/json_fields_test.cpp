/*
 * Checks the helpers that pull typed members out of a JSON object and explain failures in words.
 * One shared object holds a member for each kind of value, and tables state what each reader must
 * return for a key. Required readers report absence as an error, while optional ones accept
 * absence and null. Values that are not objects are tried at the end.
 */
#include <core/json_fields.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

// One object read by every reader: each member is a case.
const Json kObject = Json::parse(R"({"text": "a", "empty": "", "null": null, "number": 7, "negative": -1,
  "big": 4294967296, "max": 4294967295, "fraction": 1.5, "flag": true, "list": []})");

// A reader's answer: the value when one is expected, else the error text.
template <class T>
void expect_read(const std::expected<T, std::string>& read, const std::optional<T>& value, const char* error,
                 const char* key) {
  // The value decides which branch runs, so the error text in a success row is never looked at.
  if (value) {
    EXPECT_EQ(read, *value) << key;
  } else {
    // Guards the error() call below, which is valid only on a failed result. ASSERT returns from
    // this helper alone, so the caller's remaining cases still run.
    ASSERT_FALSE(read) << key;
    EXPECT_EQ(read.error(), error) << key;
  }
}

// An empty string is a value, not an absence. Null is a type error for the required reader but no
// error for the optional one.
TEST(JsonFields, strings_are_read_or_say_why_not) {
  struct Case {
    const char* key;
    std::optional<std::string> required;  // the value, or none for an error
    const char* error;
    bool optional_ok;
  };
  const Case cases[] = {
      {"text", "a", "", true},
      {"empty", "", "", true},
      {"absent", std::nullopt, "missing field `absent`", true},
      {"null", std::nullopt, "invalid type for `null`, expected a string", true},
      {"number", std::nullopt, "invalid type for `number`, expected a string", false},
      {"list", std::nullopt, "invalid type for `list`, expected a string", false},
  };
  for (const auto& c : cases) {
    expect_read(required_string(kObject, c.key), c.required, c.error, c.key);
    // Three outcomes are told apart: an error, success holding a string, and success holding
    // nothing. For absent and null the result succeeds and its inner optional is empty, which is
    // why it can be compared with c.required.
    auto optional = optional_string(kObject, c.key);
    ASSERT_EQ(optional.has_value(), c.optional_ok) << c.key;
    if (!c.optional_ok) EXPECT_EQ(optional.error(), c.error) << c.key;
    else EXPECT_EQ(*optional, c.required) << c.key;
  }
}

// The bounds are tested from both sides: 4294967295 fits, while 4294967296 must be refused, not
// wrapped to 0. Likewise -1 does not wrap, 1.5 is not cut to 1, and true is not read as 1.
TEST(JsonFields, u32_takes_integers_from_zero_to_its_maximum) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> value;
    const char* error;
  };
  const Case cases[] = {
      {"number", 7u, ""},
      {"max", 4294967295u, ""},
      {"big", std::nullopt, "invalid value for `big`, expected u32"},
      {"negative", std::nullopt, "invalid value for `negative`, expected u32"},
      {"fraction", std::nullopt, "invalid value for `fraction`, expected u32"},
      {"text", std::nullopt, "invalid value for `text`, expected u32"},
      {"flag", std::nullopt, "invalid value for `flag`, expected u32"},
      {"absent", std::nullopt, "missing field `absent`"},
  };
  for (const auto& c : cases) {
    expect_read(required_u32(kObject, c.key), c.value, c.error, c.key);
  }
}

TEST(JsonFields, required_members_and_booleans_say_what_is_wrong) {
  struct Case {
    const char* key;
    bool present;              // required_member finds it (null counts)
    std::optional<bool> flag;  // required_bool's value, or none for `error`
    const char* error;
  };
  const Case cases[] = {
      {"flag", true, true, ""},
      {"null", true, std::nullopt, "invalid type for `null`, expected a boolean"},
      {"number", true, std::nullopt, "invalid type for `number`, expected a boolean"},
      {"text", true, std::nullopt, "invalid type for `text`, expected a boolean"},
      {"absent", false, std::nullopt, "missing field `absent`"},
  };
  for (const auto& c : cases) {
    auto member = required_member(kObject, c.key);
    ASSERT_EQ(member.has_value(), c.present) << c.key;
    // Compares addresses: the result points into the caller's object and is not a copy, so it is
    // usable only while that object lives.
    if (member) EXPECT_EQ(*member, &kObject.at(c.key)) << c.key;
    else EXPECT_EQ(member.error(), missing_field(c.key)) << c.key;
    expect_read(required_bool(kObject, c.key), c.flag, c.error, c.key);
  }
  // A stored false must arrive as a successful value and not be mistaken for a failed read.
  EXPECT_EQ(required_bool(Json::parse(R"({"off": false})"), "off"), false);
  // Asking an array for a named member is an ordinary error result, not an exception.
  EXPECT_FALSE(required_member(Json::array({1}), "flag"));
}

// Null and absent both give a null pointer here, unlike required_member, which finds a null
// member. An array gives the same answer, so callers need not check for an object first.
TEST(JsonFields, optional_member_is_none_when_absent_or_null) {
  EXPECT_EQ(optional_member(kObject, "absent"), nullptr);
  EXPECT_EQ(optional_member(kObject, "null"), nullptr);
  ASSERT_NE(optional_member(kObject, "flag"), nullptr);
  EXPECT_TRUE(optional_member(kObject, "flag")->get<bool>());
  EXPECT_EQ(optional_member(Json::array({1}), "flag"), nullptr);
  // The value is itself a string, but the reader wants a member of an object, so it must fail.
  EXPECT_FALSE(required_string(Json("text"), "text"));
}

}  // namespace
}  // namespace quillow
