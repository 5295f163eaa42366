#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillow::media_processing {

// Runs `work(index)` for frames 0, 1, 2, ... on a few worker threads, one
// frame per thread at a time. Frames become available through `offer` (the
// count may grow while the pool runs, as a producer writes them); `stop`
// keeps further frames from starting. The destructor stops and joins.
class FramePool {
 public:
  using Work = std::function<void(std::size_t index)>;

  FramePool(unsigned threads, Work work);
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool();

  // Frames [0, count) may run; a smaller count than before changes nothing.
  void offer(std::size_t count);
  void stop();
  // Blocks until no frame is running and none is waiting to start.
  void drain();
  // Blocks until `done()` differs from `seen` or the time has passed.
  std::size_t wait_change(std::size_t seen, std::chrono::milliseconds timeout);
  std::size_t done() const;
  std::size_t offered() const;

  // Worker threads for this machine: all cores but one, at most four. The
  // lossless WebP encoder needs about 20 MiB per frame in flight, and on the
  // video road FFmpeg, not the pool, sets the pace.
  static unsigned default_threads();

 private:
  void run();

  Work work_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable changed_;
  std::size_t offered_ = 0;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  std::size_t done_ = 0;
  bool stopped_ = false;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillow::media_processing
