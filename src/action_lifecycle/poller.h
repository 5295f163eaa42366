#pragma once

#include <action_lifecycle/poll_format.h>
#include <core/app.h>
#include <core/named_mutex.h>

#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>

namespace quillow::action_lifecycle {

inline constexpr auto kPollInterval = std::chrono::seconds(4);
inline constexpr std::size_t kPollChunk = 16;

// The cloud task poller: one pass at a time on the runtime. Between passes
// it either waits up to four seconds on a timer (tasks were pending) or
// holds nothing at all (nothing pending) until it is woken; no thread ever
// sleeps for it. One wake-up is stored while a pass runs.
class CloudTaskPoller final : public std::enable_shared_from_this<CloudTaskPoller> {
 public:
  explicit CloudTaskPoller(AppHandle app);

  void start();                  // the first pass runs at once
  void wake();                   // raises the wake-up
  std::uint64_t passes() const;  // finished passes, for tests and benchmarks

 private:
  enum class Mode { stopped, running, timed_wait, idle };
  void run_pass();
  void after_pass(std::size_t pending, bool failed);

  std::weak_ptr<App> app_;
  mutable NamedMutex mutex_{"poller wake lock"};  // taken alone
  Mode mode_ = Mode::stopped;
  bool stored_wake_ = false;
  std::uint64_t generation_ = 0;  // of the armed timer
  std::uint64_t passes_ = 0;
  asio::steady_timer timer_;
};

// Starts the registered poller (registering it first).
void start_cloud_task_poller(App& app);
// Wakes the registered poller; does nothing before it exists.
void wake_poller(App& app);
std::shared_ptr<CloudTaskPoller> cloud_task_poller(const App& app);

// Applies one polled task to the pet action as a Cloud event, then reports
// the video step of a task still waiting on the service.
Result<ActionState> apply_polled_task(App& app, const std::string& pet_id, const std::string& action_key,
                                      const PolledTask& task);

// One pass: the number of pending states it saw, or its failure.
Result<std::size_t> poll_cloud_tasks_once(App& app);

}  // namespace quillow::action_lifecycle
