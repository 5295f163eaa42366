/*
 * Runs posted tasks on threads that are started on demand, up to a maximum, and that leave after
 * an idle wait while more than keep_ remain. One mutex guards the queue, the counters and the
 * thread lists. A leaving thread can't join itself, so it records its id and a later post or join
 * collects it.
 */
#include <core/task_pool.h>

#include <core/panic.h>

#include <algorithm>
#include <system_error>

#include <pthread.h>

namespace quillow {

TaskPool::TaskPool(unsigned keep, unsigned max_threads, std::chrono::milliseconds idle_time, const char* name)
    : keep_(keep), max_threads_(std::max(1u, max_threads)), idle_time_(idle_time), name_(name) {}

TaskPool::~TaskPool() { join(); }

// The caller must hold the mutex, and joins the threads moved into out after releasing it.
void TaskPool::reap_locked(std::vector<std::thread>& out) {
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      out.push_back(std::move(*it));
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void TaskPool::post(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    reap_locked(done);
    queue_.push_back(std::move(task));
    // A new thread only when no idle one can take the task.
    bool started = false;
    // With one idle thread and two queued tasks, 1 < 2 starts another thread. It finds the queue
    // filled by itself, so no notify is needed.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
        started = true;
      } catch (const std::system_error&) {
        // Out of threads: the task waits for one of those running.
      }
    }
    if (!started) wake_.notify_one();
  }
  // Joined outside the lock, so other threads can post and finish tasks meanwhile.
  for (auto& t : done) t.join();  // they have left work() already
}

void TaskPool::work() {
  install_thread_signal_stack();
  if (name_) pthread_setname_np(pthread_self(), name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_time_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      // Finished threads still sit in threads_ until reaped, so they are discounted: with keep_ 2
      // and three threads, one leaves, then 3 > 1 + 2 is false and the others stay.
      if (!woke && threads_.size() > finished_.size() + keep_) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // captured state goes before the pool counts the task done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) quiet_.notify_all();
  }
  finished_.push_back(std::this_thread::get_id());
}

void TaskPool::join() {
  std::list<std::thread> all;
  {
    std::unique_lock lock(mutex_);
    // Waits until queued and running tasks are done before stopping, so no task is dropped.
    quiet_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
    wake_.notify_all();
    all.swap(threads_);
  }
  for (auto& t : all) {
    if (t.get_id() != std::this_thread::get_id() && t.joinable()) t.join();
    else if (t.joinable()) t.detach();
  }
  std::lock_guard lock(mutex_);
  finished_.clear();
  stopping_ = false;
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() > finished_.size() ? threads_.size() - finished_.size() : 0;
}

}  // namespace quillow
