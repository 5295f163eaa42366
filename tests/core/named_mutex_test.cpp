/*
 * Checks the per-thread record of held NamedMutex locks, which held_lock_names gives as one
 * comma-separated text, and expect_no_held_lock, which panics when the calling thread holds such a
 * lock. A table of lock sequences runs on the test thread, and the record is read there and on a
 * second thread.
 */
#include <core/named_mutex.h>

#include <core/panic.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quillow {
namespace {

// One round: held is the text expected right after act, and release must unlock what act left
// locked, because both mutexes are destroyed when the round ends.
struct HeldCase {
  const char* name;
  std::function<void(NamedMutex& a, NamedMutex& b)> act;  // leaves what it holds held
  std::function<void(NamedMutex& a, NamedMutex& b)> release;
  const char* held;
};

TEST(NamedMutex, each_thread_knows_the_named_locks_it_holds) {
  const HeldCase cases[] = {
      {"none", [](NamedMutex&, NamedMutex&) {}, [](NamedMutex&, NamedMutex&) {}, ""},
      {"one", [](NamedMutex& a, NamedMutex&) { a.lock(); }, [](NamedMutex& a, NamedMutex&) { a.unlock(); },
       "first lock"},
      {"two in order",
       [](NamedMutex& a, NamedMutex& b) {
         a.lock();
         b.lock();
       },
       [](NamedMutex& a, NamedMutex& b) {
         b.unlock();
         a.unlock();
       },
       "first lock, second lock"},
      {"the older released first",
       [](NamedMutex& a, NamedMutex& b) {
         a.lock();
         b.lock();
         // Unlocking out of order must take out `first lock` and keep the newer name, so the
         // record cannot simply drop its last entry.
         a.unlock();
       },
       [](NamedMutex&, NamedMutex& b) { b.unlock(); }, "second lock"},
      {"taken and given back", [](NamedMutex& a, NamedMutex&) { std::lock_guard held(a); },
       [](NamedMutex&, NamedMutex&) {}, ""},
      {"a try that got it", [](NamedMutex& a, NamedMutex&) { ASSERT_TRUE(a.try_lock()); },
       [](NamedMutex& a, NamedMutex&) { a.unlock(); }, "first lock"},
      {"another thread's try that did not get it",
       [](NamedMutex& a, NamedMutex&) {
         a.lock();
         // The try needs a thread of its own, as the test thread already owns the mutex; a failed
         // try must add no name.
         std::thread([&a] {
           EXPECT_FALSE(a.try_lock());
           EXPECT_EQ(held_lock_names(), "");
         }).join();
       },
       [](NamedMutex& a, NamedMutex&) { a.unlock(); }, "first lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedMutex a("first lock"), b("second lock");
    c.act(a, b);
    EXPECT_EQ(held_lock_names(), c.held);
    // Starts with a text that is not expected, so the empty result must have come from the second
    // thread.
    std::string elsewhere = "unset";
    std::thread([&] { elsewhere = held_lock_names(); }).join();
    EXPECT_EQ(elsewhere, "");
    c.release(a, b);
    EXPECT_EQ(held_lock_names(), "");
  }
}

TEST(NamedMutex, waiting_for_the_main_thread_without_a_lock_goes_on) {
  NamedMutex a("first lock");
  { std::lock_guard held(a); }
  expect_no_held_lock("a test");
  SUCCEED();
}

TEST(NamedMutexDeathTest, waiting_for_the_main_thread_under_a_lock_panics_naming_it) {
  // Made outside the death statement, so that the parent can read the log once the child has died.
  testing::TestApp t;
  EXPECT_DEATH(
      {
        install_panic_logger();
        NamedMutex a("hide-and-seek lock");
        std::thread([&a] {
          std::lock_guard held(a);
          expect_no_held_lock("shell operation");
        }).join();
      },
      "");
  EXPECT_NE(
      t.log_text().find("[panic] waiting for the main thread (shell operation) while holding hide-and-seek lock at "),
      std::string::npos)
      << t.log_text();
}

}  // namespace
}  // namespace quillow
