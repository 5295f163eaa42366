#include <core/panic.h>

#include <core/native_log.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

namespace quillow {
namespace {

TEST(Panic, entry_names_message_location_and_backtrace) {
  std::string entry = compose_panic_entry("index out of range: 7", "src/store/pets.cpp", 12, "  0: a\n  1: b\n\n");
  EXPECT_EQ(entry, "[panic] index out of range: 7 at src/store/pets.cpp:12\n  0: a\n  1: b");
  EXPECT_NE(capture_backtrace().find("0: "), std::string::npos);
}

// Death tests run the panic in a child process and read the log it left.
TEST(PanicDeathTest, uncaught_exception_is_logged_before_the_process_ends) {
  testing::TestApp t;
  EXPECT_DEATH(
      {
        install_panic_logger();
        std::thread([] { throw Panic("formatted 42", std::source_location::current()); }).join();
      },
      "");
  std::string log = t.log_text();
  EXPECT_TRUE(std::regex_search(log, std::regex("[0-9]+ \\[panic\\] formatted 42 at .*panic_test.cpp:[0-9]+\n")))
      << log;
}

TEST(PanicDeathTest, non_text_payload_gets_the_placeholder) {
  testing::TestApp t;
  EXPECT_DEATH(
      {
        install_panic_logger();
        std::thread([] { throw 7; }).join();
      },
      "");
  EXPECT_NE(t.log_text().find(std::string("[panic] ") + std::string(kNonTextPanic)), std::string::npos);
}

TEST(PanicDeathTest, panic_after_setup_uses_the_application_folder) {
  testing::TestApp t;
  EXPECT_EXIT(
      {
        install_log_panic(*t.app);
        panic("Failed to setup app: error encountered during setup hook: boom");
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_NE(t.log_text().find("[panic] Failed to setup app: error encountered during setup hook: boom at "),
            std::string::npos);
}

}  // namespace
}  // namespace quillow
