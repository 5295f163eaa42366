/*
 * Queues posted work and keeps the first exit code; `run_posted()` swaps the queue out and runs it
 * unlocked, so work may post again, which then waits for the next call.
 */
#include <support/recording_main_loop.h>

namespace quillow::testing {

void RecordingMainLoop::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
}

void RecordingMainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

void RecordingMainLoop::run_posted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(posted_);
  }
  for (auto& w : work) w();
}

std::optional<int> RecordingMainLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace quillow::testing
