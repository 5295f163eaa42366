// The credential store's queue: its one thread comes with the first call and
// goes when idle, and calls keep their order across its comings and goings.

#include <platform/credential_queue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillow::platform {
namespace {

using namespace std::chrono_literals;

bool eventually_without_thread(const CredentialQueue& queue) {
  for (int i = 0; i < 500 && queue.has_thread(); ++i) std::this_thread::sleep_for(10ms);
  return !queue.has_thread();
}

TEST(CredentialQueue, its_thread_starts_with_a_call_and_ends_idle_and_calls_keep_their_order) {
  CredentialQueue queue(make_memory_credential_store(), 50ms);
  EXPECT_FALSE(queue.has_thread());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string secret = "secret " + std::to_string(round);
    // A removal, a write and a read asked for at once are done in that order.
    auto removed = queue.remove("quillow", "user");
    auto written = queue.write("quillow", "user", secret);
    auto read = queue.read("quillow", "user");
    EXPECT_TRUE(queue.has_thread());
    EXPECT_EQ(removed.wait().has_value(), round > 0);
    EXPECT_TRUE(written.wait().has_value());
    auto answer = read.wait();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, secret);
    EXPECT_TRUE(eventually_without_thread(queue));
  }
}

// Calls still queued when the queue goes are done first.
TEST(CredentialQueue, calls_queued_at_its_end_are_done) {
  auto store = make_memory_credential_store();
  {
    CredentialQueue queue(store);
    for (int i = 0; i < 20; ++i) (void)queue.write("quillow", "user" + std::to_string(i), "s");
  }
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(store->read("quillow", "user" + std::to_string(i))) << i;
}

}  // namespace
}  // namespace quillow::platform
