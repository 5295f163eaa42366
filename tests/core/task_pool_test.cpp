/*
 * Checks how TaskPool grows, shrinks and drains, and that Runtime keeps its timers going while
 * tasks and blocking jobs are stuck. Most tests hold their tasks on a shared future and use a
 * latch to know that they have started, so the checks run in a known state. The release has to
 * come before join, which would otherwise wait for good.
 */
#include <core/app.h>
#include <core/task_pool.h>

#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>

namespace quillow {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, a_task_runs_while_every_earlier_task_blocks) {
  // Two threads are kept and 16 allowed. Six blocked tasks and the later one need seven, so the
  // pool has room to start another thread.
  TaskPool pool(2, 16);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch blocked(6);
  for (int i = 0; i < 6; ++i) {
    pool.post([&, released] {
      blocked.count_down();
      released.wait();
    });
  }
  blocked.wait();  // all six hold a thread each, more than the two kept

  std::promise<void> ran;
  auto later = ran.get_future();
  pool.post([&] { ran.set_value(); });
  // Unreleased, the six never end: the wait only fails when the task queued behind them.
  EXPECT_EQ(later.wait_for(30s), std::future_status::ready);
  release.set_value();
  pool.join();
}

TEST(TaskPool, join_waits_for_tasks_posted_by_tasks_and_the_pool_runs_again_after) {
  TaskPool pool(1, 4);
  std::atomic<int> done{0};
  pool.post([&] {
    // Posted from inside a running task, so join must also wait for work that was not queued when
    // it was called.
    pool.post([&] { ++done; });
    ++done;
  });
  pool.join();
  EXPECT_EQ(done.load(), 2);
  // join ends the kept thread too; the next post has to start a new one.
  EXPECT_EQ(pool.thread_count(), 0u);

  pool.post([&] { ++done; });
  pool.join();
  EXPECT_EQ(done.load(), 3);
}

TEST(TaskPool, beyond_the_thread_cap_tasks_wait_in_order) {
  // No thread kept and one at most, so the tasks run one at a time; order needs no lock and shows
  // that the queue is first in, first out.
  TaskPool pool(0, 1);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) pool.post([&, i] { order.push_back(i); });
  pool.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskPool, idle_threads_above_the_kept_number_end) {
  TaskPool pool(1, 8, 50ms);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch started(4);
  for (int i = 0; i < 4; ++i)
    pool.post([&, released] {
      started.count_down();
      released.wait();
    });
  started.wait();
  EXPECT_EQ(pool.thread_count(), 4u);
  release.set_value();
  // Threads end on their own after 50 ms without work, so this polls for up to 400 * 10 ms, about
  // 4 seconds.
  for (int i = 0; i < 400 && pool.thread_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 1u);
}

// The runtime's timers have one thread of their own: busy tasks and media jobs never
// hold them up, and media jobs run two at a time, in order.
TEST(Runtime, timers_fire_while_tasks_and_media_jobs_block) {
  Runtime runtime;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch tasks_blocked(6), media_blocked(2);
  for (int i = 0; i < 6; ++i)
    runtime.spawn([&, released] {
      tasks_blocked.count_down();
      released.wait();
    });
  std::mutex media_mutex;
  int media_running = 0, media_most = 0, media_done = 0;
  for (int i = 0; i < 4; ++i)
    runtime.spawn_blocking([&, i, released] {
      {
        std::lock_guard lock(media_mutex);
        // Counted under the lock on entry and taken off after the release, so media_most is the
        // highest number of jobs inside at once.
        media_most = std::max(media_most, ++media_running);
      }
      // The latch expects two, and only the first two jobs count it down. If a later job took one
      // of the two places, the wait below would not end.
      if (i < 2) media_blocked.count_down();
      released.wait();
      std::lock_guard lock(media_mutex);
      --media_running, ++media_done;
    });
  tasks_blocked.wait();
  media_blocked.wait();

  std::promise<void> fired;
  auto fired_future = fired.get_future();
  asio::steady_timer timer(runtime.pool(), 10ms);
  timer.async_wait([&](const std::error_code& ec) {
    if (!ec) fired.set_value();
  });
  EXPECT_EQ(fired_future.wait_for(30s), std::future_status::ready);
  release.set_value();
  runtime.join();
  EXPECT_EQ(media_most, 2);
  EXPECT_EQ(media_done, 4);
}

}  // namespace
}  // namespace quillow
