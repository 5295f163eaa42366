#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quillow {

// Runs tasks on worker threads that are started on demand: a task never
// waits behind tasks that block (a hung request, a credential store that
// does not answer) as long as fewer than `max_threads` run. Idle threads
// above `keep` end after `idle_time`. The threads carry `name` (15 bytes
// at most) when one is given.
class TaskPool {
 public:
  TaskPool(unsigned keep, unsigned max_threads, std::chrono::milliseconds idle_time = std::chrono::seconds(20),
           const char* name = nullptr);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  // Waits until no task is queued or running (tasks may post more tasks),
  // then ends the threads. Posting afterwards starts threads again.
  void join();

  std::size_t thread_count() const;

 private:
  void work();
  void reap_locked(std::vector<std::thread>& out);

  const unsigned keep_;
  const unsigned max_threads_;
  const std::chrono::milliseconds idle_time_;
  const char* const name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable quiet_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  unsigned idle_ = 0;
  unsigned running_ = 0;
  bool stopping_ = false;
};

}  // namespace quillow
