#pragma once

#include <string>
#include <vector>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace quillow::testing {

// Starts `program` with `args` and the test's environment, and returns once
// the child has written its first line ("ready") to standard output; -1 when
// it could not be started.
inline pid_t start_ready_child(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // The parent stops reading after "ready": a later line must fail, not
    // end the child, which waits to be killed. (Kept across the exec.)
    ::signal(SIGPIPE, SIG_IGN);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
  }
  ::close(out[0]);
  return pid;
}

}  // namespace quillow::testing
