/*
 * Checks when crash reporting starts and which settings it gets. Both tests set environment
 * variables, hand init_crash_reporting a reporter that only records, and then compare its return
 * value and the recorded settings.
 */
#include <app/crash_reporting.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

struct RecordingReporter final : CrashReporter {
  void start(const CrashReporterSettings& s) override { started = s; }
  std::optional<CrashReporterSettings> started;
};

TEST(CrashReporting, stays_off_unless_a_valid_dsn_is_set) {
  // From unset to malformed: the last two are URLs, one without a key before the host, the other
  // with a key but an ftp scheme.
  for (const std::optional<std::string>& dsn :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"   \t"},
        std::optional<std::string>{"not a dsn"}, std::optional<std::string>{"https://host/1"},
        std::optional<std::string>{"ftp://key@host/1"}}) {
    testing::ScopedEnv env;
    env.set("SENTRY_DSN", dsn);
    RecordingReporter reporter;
    EXPECT_FALSE(init_crash_reporting(reporter)) << dsn.value_or("(unset)");
    EXPECT_FALSE(reporter.started);
  }
}

TEST(CrashReporting, trimmed_dsn_fixed_release_and_proxies) {
  testing::ScopedEnv env;
  env.set("SENTRY_DSN", "  https://abc123@errors.example.com/42 \n");
  env.set("SENTRY_RELEASE", "something-else@9");
  // With just the lowercase http_proxy set, its value must serve for HTTPS as well; the other
  // three are cleared so that the machine's own proxy settings cannot decide the result.
  env.set("HTTP_PROXY", std::nullopt);
  env.set("http_proxy", "http://proxy:3128");
  env.set("HTTPS_PROXY", std::nullopt);
  env.set("https_proxy", std::nullopt);
  RecordingReporter reporter;
  ASSERT_TRUE(init_crash_reporting(reporter));
  EXPECT_EQ(reporter.started->dsn, "https://abc123@errors.example.com/42");
  EXPECT_EQ(reporter.started->release, "quillow-desktop@2.4.6");
  EXPECT_EQ(reporter.started->environment, "production");
  EXPECT_EQ(reporter.started->http_proxy, "http://proxy:3128");
  EXPECT_EQ(reporter.started->https_proxy, "http://proxy:3128");
}

}  // namespace
}  // namespace quillow
