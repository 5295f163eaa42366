/*
 * Checks what a dying process leaves in the log: the text of a composed entry, then the entries
 * for uncaught exceptions, a direct panic and fatal signals. Each death test creates its TestApp
 * first, installs the logger inside the child, lets the child die and reads the log from the
 * parent.
 */
#include <core/panic.h>

#include <core/native_log.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>
#include <csignal>
#include <regex>
#include <thread>

namespace quillow {
namespace {

TEST(Panic, entry_names_message_location_and_backtrace) {
  std::string entry = compose_panic_entry("index out of range: 7", "src/store/pets.cpp", 12, "  0: a\n  1: b\n\n");
  // Newlines at the end of the backtrace are dropped, while those between frames and the
  // indentation stay.
  EXPECT_EQ(entry, "[panic] index out of range: 7 at src/store/pets.cpp:12\n  0: a\n  1: b");
  EXPECT_NE(capture_backtrace().find("0: "), std::string::npos);
}

// Death tests run the panic in a child process and read the log it left.
TEST(PanicDeathTest, uncaught_exception_is_logged_before_the_process_ends) {
  // Nothing catches an exception that leaves the body of a std::thread, so the throw ends in
  // std::terminate instead of reaching gtest.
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
  // EXPECT_EXIT pins the way the process ends: status 101, where EXPECT_DEATH would accept any
  // non-zero exit or signal.
  EXPECT_EXIT(
      {
        install_log_panic(*t.app);
        panic("Failed to setup app: error encountered during setup hook: boom");
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_NE(t.log_text().find("[panic] Failed to setup app: error encountered during setup hook: boom at "),
            std::string::npos);
}

// Nothing sets it, but being volatile it must be read on each call, so the compiler cannot assume
// that the recursion has no end.
volatile bool g_stop_recursion = false;

// Each call takes over 4096 bytes of stack, so a stack of 8 MiB is used up within 2048 calls. The
// addition after the call and noinline help to keep it a real recursion with one frame per call.
[[gnu::noinline]] int overflow_the_stack(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (g_stop_recursion) return pad[0];
  return overflow_the_stack(depth + 1) + pad[0];
}

TEST(PanicDeathTest, a_stack_overflow_still_leaves_its_entry_and_ends_by_the_signal) {
  testing::TestApp t;
  // With the stack used up, a handler can run only on an alternate signal stack; the process must
  // still end by SIGSEGV afterwards.
  EXPECT_EXIT(
      {
        install_log_panic(*t.app);
        (void)overflow_the_stack(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal 11 \\(SEGV\\) at <signal>:0");
  std::string log = t.log_text();
  EXPECT_TRUE(std::regex_search(log, std::regex("[0-9]+ \\[panic\\] fatal signal 11 \\(SEGV\\) at <signal>:0\n")))
      << log;
}

TEST(PanicDeathTest, a_stack_overflow_on_a_task_thread_leaves_its_entry_too) {
  testing::TestApp t;
  // An alternate signal stack belongs to a single thread, so the one of the installing thread does
  // not help here. The sleep keeps the child alive until the signal ends it.
  EXPECT_EXIT(
      {
        install_log_panic(*t.app);
        t.app->runtime().spawn([] { (void)overflow_the_stack(0); });
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal 11 \\(SEGV\\)");
  EXPECT_NE(t.log_text().find("[panic] fatal signal 11 (SEGV) at <signal>:0\n"), std::string::npos) << t.log_text();
}

TEST(PanicDeathTest, a_fatal_signal_on_a_worker_thread_is_logged_too) {
  testing::TestApp t;
  // raise signals the calling thread, so the handler runs there and not on the thread that
  // installed it.
  EXPECT_EXIT(
      {
        install_log_panic(*t.app);
        std::thread([] { std::raise(SIGBUS); }).join();
      },
      ::testing::KilledBySignal(SIGBUS), "fatal signal 7 \\(BUS\\)");
  EXPECT_NE(t.log_text().find("[panic] fatal signal 7 (BUS) at <signal>:0\n"), std::string::npos) << t.log_text();
}

}  // namespace
}  // namespace quillow
