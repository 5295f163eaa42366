#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillow::platform {

// A program and its arguments, passed as separate arguments (no shell).
// Standard input is always the null device. Standard output goes to a pipe;
// standard error to a pipe, or to a file (created or truncated) when given.
struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> stderr_file;
};

// A started child process. Move-only; destroying a child that has not been
// waited for kills it by its process id and reaps it, so no child outlives
// its owner and no zombie is left.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::string> start(const ChildCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // Read ends of the pipes, -1 when there is none; they close with the object
  // unless taken.
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdout();
  int take_stderr();

  // The exit code once the child has ended (128 + signal number for a child
  // ended by a signal), none while it runs.
  std::expected<std::optional<int>, std::string> try_wait();
  std::expected<int, std::string> wait();
  // Kills the child by its id and reaps it; errors are ignored.
  void kill();

 private:
  ChildProcess() = default;
  void close_fds();

  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

struct CapturedRun {
  std::string out;
  std::string err;
  int exit_code = 0;
};

enum class CaptureFailure { start, wait, timed_out, cancelled, too_much_output };
struct CaptureError {
  CaptureFailure kind;
  std::string text;  // the system's text for start and wait failures
};

struct CaptureLimits {
  std::chrono::milliseconds time{120'000};
  // Standard output beyond this many bytes ends the run (the child is killed).
  std::size_t max_out = std::size_t(-1);
  // Standard error is drained to the end but only this much is kept.
  std::size_t max_err = 64 * 1024;
};

// Runs a child to its end, reading both pipes at the same time so neither
// can fill up and stall it. A run past its time limit, or cancelled, is
// killed by its process id.
std::expected<CapturedRun, CaptureError> run_captured(const ChildCommand& command, const CaptureLimits& limits,
                                                      std::stop_token cancel = {});

}  // namespace quillow::platform
