/*
 * Hands out frame indices in rising order to worker threads that share one mutex and a set of
 * counters. Workers sleep on wake_ until an offer or the shutdown; callers sleep on changed_ until
 * a frame ends or the pool stops. The lock is released while work_ runs, so frames overlap and may
 * finish out of order.
 */
#include <media_processing/frame_pool.h>

#include <algorithm>

namespace quillow::media_processing {

FramePool::FramePool(unsigned threads, Work work) : work_(std::move(work)) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  // A worker may enter run() at once; threads_ is declared last, so the mutex and counters already
  // exist.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

FramePool::~FramePool() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FramePool::offer(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    offered_ = std::max(offered_, count);
  }
  wake_.notify_all();
}

void FramePool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void FramePool::drain() {
  std::unique_lock lock(mutex_);
  // After stop(), offered frames that never started no longer count, only the running ones.
  changed_.wait(lock, [&] { return running_ == 0 && (stopped_ || next_ >= offered_); });
}

std::size_t FramePool::wait_change(std::size_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done_ != seen || stopped_; });
  return done_;
}

std::size_t FramePool::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::size_t FramePool::offered() const {
  std::lock_guard lock(mutex_);
  return offered_;
}

unsigned FramePool::default_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(cores - 1, 4u) : 1;
}

void FramePool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || (!stopped_ && next_ < offered_); });
    if (closing_) return;
    const std::size_t index = next_++;
    ++running_;
    lock.unlock();
    work_(index);
    lock.lock();
    --running_;
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace quillow::media_processing
