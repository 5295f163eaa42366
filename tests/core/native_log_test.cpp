/*
 * Checks the native log: the form of an entry, the move to a `.old` file by size, and the routes
 * that write without being given a folder. The file tests append to a temporary folder and read
 * the files back. Two table tests cover the text rules for the debug switch and for the shortened
 * preview of a value.
 */
#include <core/native_log.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace quillow {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(NativeLog, entry_is_time_blank_trimmed_message) {
  testing::TempDir dir;
  append_native_log(dir.path(), "  two leading, one trailing \n");
  append_native_log(dir.path(), "   ");
  append_native_log(dir.path(), "[panic] boom at a.cpp:12\n  0: frame\n");
  std::string text = read(dir.path() / "pet-visibility.log");
  // regex_match must cover the whole text, so there are three entries and nothing else. The blank
  // message still makes an entry, and trimming touches only the ends: the two spaces before `0:
  // frame` stay.
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]{13} two leading, one trailing\n"
                                                "[0-9]{13} \n"
                                                "[0-9]{13} \\[panic\\] boom at a.cpp:12\n  0: frame\n")))
      << text;
}

TEST(NativeLog, rotates_only_past_two_mebibytes) {
  testing::TempDir dir;
  auto file = dir.path() / "pet-visibility.log";
  auto old = dir.path() / "pet-visibility.log.old";
  {
    std::ofstream(old) << "older";
    std::ofstream out(file, std::ios::binary);
    // Fills the log to exactly the limit; the end of the block closes both streams, so the bytes
    // are in the files before the next append.
    out << std::string(kNativeLogRotateBytes, 'x');
  }
  // The size is compared before writing, and equal is not past: this entry joins the full file and
  // takes it over the limit.
  append_native_log(dir.path(), "exactly at the threshold");
  EXPECT_GT(std::filesystem::file_size(file), kNativeLogRotateBytes);
  EXPECT_EQ(read(old), "older");

  // The file is now too large, so it replaces the earlier `.old` file and this entry starts a new
  // one: 13 digits, a space, 7 characters and a newline, 22 bytes in all.
  append_native_log(dir.path(), "past it");
  EXPECT_GT(std::filesystem::file_size(old), kNativeLogRotateBytes);
  EXPECT_NE(read(file).find("past it"), std::string::npos);
  EXPECT_LT(std::filesystem::file_size(file), 64u);
}

TEST(NativeLog, session_lines_before_setup_take_the_environment_route) {
  testing::TestApp t;
  log_session_line("  early line ");
  EXPECT_NE(t.log_text().find(" [session] early line\n"), std::string::npos) << t.log_text();
}

TEST(NativeLog, fallback_without_any_folder_writes_nothing_and_does_not_fail) {
  testing::ScopedEnv env;
  // With all three variables gone there is no folder to derive, and the test passes if the call
  // simply returns.
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  native_log_fallback("lost");
  SUCCEED();
}

TEST(NativeLog, debug_switch_values) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const auto& c : std::vector<Case>{{"1", true},
                                         {"true", true},
                                         {"TRUE", true},
                                         {"tRuE", true},
                                         {nullptr, false},
                                         {" 1", false},
                                         {"true ", false},
                                         {"yes", false},
                                         {"on", false},
                                         {"2", false},
                                         {"0", false},
                                         {"", false}}) {
    EXPECT_EQ(debug_value_enables(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(NativeLog, preview_value_cases) {
  struct Case {
    std::string in, out;
  };
  // Blanks at the ends go first, then at most eight bytes are kept. The ellipsis follows even when
  // nothing was cut, as with `abc`.
  for (const auto& c : std::vector<Case>{{"", "(empty)"},
                                         {"   ", "(empty)"},
                                         {"abc", "abc\u2026"},
                                         {"12345678", "12345678\u2026"},
                                         {"0123456789", "01234567\u2026"},
                                         {"  abcdefghij  ", "abcdefgh\u2026"},
                                         // the eighth byte falls inside "é": the preview stops before it
                                         {"abcdefg\u00e9xyz", "abcdefg\u2026"}}) {
    EXPECT_EQ(preview_value(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quillow
