#include <app/diagnostics.h>

#include <core/router.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

class Diagnostics : public ::testing::Test {
 protected:
  Diagnostics() { register_diagnostic_commands(router); }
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
  EXPECT_NE(log.find(" [web]   interface-startup-complete\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [trace]\n"), std::string::npos) << log;
}

TEST_F(Diagnostics, a_page_line_cannot_forge_a_log_entry) {
  call("client_pet_trace_log", {{"line", "ok\n1700000000000 [native] forged\r\x1b[2J"}});
  std::string log = t.log_text();
  EXPECT_EQ(log.find("\n1700000000000 [native] forged"), std::string::npos) << log;
  EXPECT_NE(log.find("[web] ok\\n1700000000000 [native] forged\\r\\x1b[2J\n"), std::string::npos) << log;

  call("client_trace_log", {{"line", std::string(10000, 'a')}});
  log = t.log_text();
  auto pos = log.find("[trace] aaa");
  ASSERT_NE(pos, std::string::npos);
  EXPECT_LT(log.find('\n', pos) - pos, kTraceLineMaxBytes + 16);
}

TEST_F(Diagnostics, line_is_required_and_the_crash_test_is_refused) {
  EXPECT_EQ(call("client_trace_log", Json::object()).error(),
            "invalid args `line` for command `client_trace_log`: command client_trace_log missing required key line");
  EXPECT_EQ(call("sentry_send_test_message", Json::object()).error(), "unavailable in release builds");
  EXPECT_EQ(call("sentry_send_test_message", {{"x", 1}}).error(), "unavailable in release builds");
}

}  // namespace
}  // namespace quillow
