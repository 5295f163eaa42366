/*
 * Tests the commands through which pages write trace lines to the application's log. A line passes
 * from the router to the command, which trims it, cuts it to a byte limit, escapes what could
 * break or reorder a log line, and writes it behind a [trace] or [web] prefix. The tests send a
 * line and read the log back as text. The cut comes before the escaping, so a logged line can be
 * longer than the limit.
 */
#include <app/diagnostics.h>

#include <core/router.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

class Diagnostics : public ::testing::Test {
 protected:
  Diagnostics() { register_diagnostic_commands(router); }
  // Reads the answer as soon as dispatch returns, so it suits commands that answer before then;
  // with one that answers later the optional would still be empty.
  CommandResult call(const std::string& name, Json args) {
    std::optional<CommandResult> answer;
    router.dispatch(*t.app, {name, std::move(args), false, "control-panel", [&](CommandResult r) { answer = r; }});
    return *answer;
  }
  testing::TestApp t;
  Router router;
};

TEST_F(Diagnostics, trace_lines_reach_the_log_with_their_prefix) {
  EXPECT_EQ(call("client_trace_log", {{"line", "  actions tab opened  "}}).value(), nullptr);
  EXPECT_EQ(call("client_pet_trace_log", {{"line", "  interface-startup-complete"}}).value(), nullptr);
  EXPECT_EQ(call("client_trace_log", {{"line", "   "}}).value(), nullptr);
  std::string log = t.log_text();
  EXPECT_NE(log.find(" [trace] actions tab opened\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [web] interface-startup-complete\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [trace]\n"), std::string::npos) << log;
}

TEST_F(Diagnostics, a_page_line_cannot_forge_a_log_entry) {
  call("client_pet_trace_log", {{"line", "ok\n1700000000000 [native] forged\r\x1b[2J"}});
  std::string log = t.log_text();
  EXPECT_EQ(log.find("\n1700000000000 [native] forged"), std::string::npos) << log;
  EXPECT_NE(log.find("[web] ok\\n1700000000000 [native] forged\\r\\u001b[2J\n"), std::string::npos) << log;

  call("client_trace_log", {{"line", std::string(10000, 'a')}});
  log = t.log_text();
  auto pos = log.find("[trace] aaa");
  ASSERT_NE(pos, std::string::npos);
  // The distance counts from the prefix: 8 bytes for "[trace] " and 3 for the ellipsis make 11
  // over the limit, inside the allowance of 16.
  EXPECT_LT(log.find('\n', pos) - pos, kTraceLineMaxBytes + 16);
}

TEST_F(Diagnostics, line_is_required_and_the_crash_test_is_refused) {
  EXPECT_EQ(call("client_trace_log", Json::object()).error(),
            "invalid args `line` for command `client_trace_log`: command client_trace_log missing required key line");
  EXPECT_EQ(call("sentry_send_test_message", Json::object()).error(), "unavailable in release builds");
  EXPECT_EQ(call("sentry_send_test_message", {{"x", 1}}).error(), "unavailable in release builds");
}

TEST_F(Diagnostics, unicode_line_breaks_and_direction_controls_are_escaped) {
  // Each of these splits or reorders a line for a Unicode-aware reader.
  const std::pair<const char*, const char*> cases[] = {
      {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"}, {"\u0085", "\\u0085"}, {"\u009b", "\\u009b"},
      {"\u202e", "\\u202e"}, {"\u2066", "\\u2066"}, {"\x7f", "\\u007f"},   {"\v", "\\u000b"},
  };
  for (const auto& [raw, escaped] : cases) {
    for (const char* command : {"client_trace_log", "client_pet_trace_log"}) {
      call(command, {{"line", std::string("a") + raw + "1700000000000 [panic] forged"}});
      std::string log = t.log_text();
      EXPECT_NE(log.find(std::string("] a") + escaped + "1700000000000 [panic] forged\n"), std::string::npos)
          << command << " " << escaped << "\n"
          << log;
      // Searches the whole log, not just the new line, for the raw character.
      EXPECT_EQ(log.find(raw), std::string::npos) << escaped;
    }
  }
}

TEST_F(Diagnostics, a_long_line_is_cut_at_a_character_before_it_is_escaped) {
  auto repeat = [](std::string_view part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  // Input and expected log text. The limit of 4096 counts input bytes: 4096 control characters fit
  // and become 24576 bytes of escapes. In the last case 1 + 2047 * 2 = 4095 bytes fit, and one
  // more "é" would need 4097, so the cut falls back to 4095.
  const std::pair<std::string, std::string> cases[] = {
      {repeat("x", 4096), repeat("x", 4096)},
      {repeat("x", 4097), repeat("x", 4096) + "\u2026"},
      // Each control character grows six times when escaped: every escape stays whole.
      {repeat("\x01", 5000), repeat("\\u0001", 4096) + "\u2026"},
      // The 4096th byte is the first half of an "é".
      {"a" + repeat("\u00e9", 3000), "a" + repeat("\u00e9", 2047) + "\u2026"},
  };
  for (const auto& [line, logged] : cases) {
    call("client_pet_trace_log", {{"line", line}});
    std::string log = t.log_text();
    // The newest entry is the last match; 6 is the length of "[web] ".
    const auto start = log.rfind("[web] ") + 6;
    EXPECT_EQ(log.substr(start, log.find('\n', start) - start), logged) << line.size();
  }
}

TEST_F(Diagnostics, a_json_trace_line_stays_the_same_json) {
  // Quotes and backslashes must pass as they are, since a second escaping would change what the
  // parser reads back. U+2028 may be logged as an escape, because JSON reads that as the same
  // character.
  const Json document = {{"tag", "say \"hi\" \\ back\\slash"},
                         {"text", "line\nbreak\ttab \u2028 \u202e rtl"},
                         {"path", "C:\\pets\\a.webp"}};
  for (const char* command : {"client_trace_log", "client_pet_trace_log"}) {
    // The page's own serialisation (JSON.stringify leaves U+2028 raw) and an escaped one.
    for (bool ascii : {false, true}) {
      std::string line = document.dump(-1, ' ', ascii);
      call(command, {{"line", "  " + line + "\n"}});
      std::string log = t.log_text();
      auto start = log.rfind("] {");
      ASSERT_NE(start, std::string::npos) << log;
      std::string logged = log.substr(start + 2, log.find('\n', start) - start - 2);
      EXPECT_EQ(Json::parse(logged), document) << logged;
    }
  }
}

}  // namespace
}  // namespace quillow
