#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillow::testing {

// Sends SIGSTOP and returns once every thread of `pid` is stopped (false
// after 5 s): kill() only queues the signal, and a thread that is mid-answer
// would still answer.
inline bool stop_process(pid_t pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    bool all_stopped = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "stat");
      std::string line;
      std::getline(in, line);
      // The state follows the command name's closing parenthesis.
      const auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size()) continue;
      const char state = line[close + 2];
      if (state != 'T' && state != 't') all_stopped = false;
    }
    if (!ec && all_stopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Stops the one thread `tid` as a debugger does, while the other threads of
// its process run on: a main thread that hangs. Returns once it is stopped
// (false after 5 s). Undone by release_thread from the same thread, or when
// this process ends.
inline bool hold_thread(pid_t tid) {
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Reaped here, so that a poll of the program's exit never reads this stop.
    if (::waitpid(tid, &status, __WALL | WNOHANG) == tid && WIFSTOPPED(status)) {
      if ((status >> 16) == PTRACE_EVENT_STOP) return true;
      // A signal that arrived first is delivered, and the stop asked again.
      ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
      ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  return false;
}

inline bool release_thread(pid_t tid) { return ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr) == 0; }

// Whether this process may trace its children: a sandbox or a container's
// system-call filter may refuse ptrace, and a test that hangs a thread then
// cannot run there.
inline bool tracing_permitted() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const bool seized = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
  if (seized) ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, __WALL);
  return seized;
}

}  // namespace quillow::testing
