#pragma once

#include <action_lifecycle/queues.h>
#include <core/named_mutex.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stop_token>

namespace quillow::action_lifecycle {

// The processing gate: `paused` is set by the update installation and the
// data reset, which then wait for `active` (local processing runs) to
// reach 0. Setup registers it.
struct ProcessingGate {
  std::atomic<bool> paused{false};
  std::atomic<std::uint64_t> active{0};
};
void register_processing_gate(App& app);
ProcessingGate& processing_gate(const App& app);

inline constexpr std::string_view kUpdateWaiting = "An application update is waiting to install.";

// The attempts whose worker runs, each with the stop its worker watches.
struct BusySet {
  NamedMutex mutex{"busy-set lock"};  // taken alone
  std::map<std::string, std::stop_source> attempts;
};
BusySet& busy_set(App& app);

// Asks the attempt's running worker, if any, to stop (its media job ends
// with "Action processing was cancelled.").
void cancel_processing(App& app, const std::string& attempt_id);

// The task a dispatch pass starts for a processing job.
void run_processing_job(AppHandle app, QueuedJob job);

}  // namespace quillow::action_lifecycle
