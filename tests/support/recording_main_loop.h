#pragma once

#include <core/shell.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quillow::testing {

// The main-loop role, recorded: the test's thread is the main thread; posted work
// waits for `run_posted()`, an exit request is kept.
class RecordingMainLoop : public MainLoop {
 public:
  void exit(int code) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override { return true; }

  // Inspection and control for tests.
  std::optional<int> exit_code() const;
  void run_posted();  // runs work handed to post()

 private:
  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace quillow::testing
