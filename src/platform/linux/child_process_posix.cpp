/*
 * Starts programs with posix_spawn, holds the process id and pipe ends in a ChildProcess, and can
 * run one to its end while collecting its output. pid_ is the key state: it is set from a
 * successful start until the child is reaped or moved to another object, and -1 means there is
 * nothing left to wait for or to signal. run_captured builds on this with one loop that polls both
 * pipes, checks cancellation and the deadline, and asks for the exit code once both pipes have
 * ended.
 */
#include <platform/child_process.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace quillow::platform {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Setting -1 makes a second call harmless, which start() relies on when cleanup follows closes it
// has already made.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A child that exits with 3 gives 3; one ended by SIGKILL gives 128 + 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Owns a posix_spawn file-actions object and a spawn-attributes object.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const ChildCommand& command) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  int err_file = -1;
  auto cleanup = [&] { close_fd(out[0]), close_fd(out[1]), close_fd(err[0]), close_fd(err[1]), close_fd(err_file); };
  // Close-on-exec keeps these ends out of other programs started meanwhile; the dup2 actions below
  // give the child its own 1 and 2 without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  if (command.stderr_file) {
    err_file = ::open(command.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err_file < 0) {
      const int e = errno;
      cleanup();
      return std::unexpected(errno_text(e));
    }
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    cleanup();
    return std::unexpected(errno_text(e));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, command.stderr_file ? err_file : err[1], 2);
  // The child starts with no blocked signals and default SIGPIPE handling,
  // whatever this process has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // Without these flags posix_spawn would ignore the mask and the default set.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> storage;
  storage.reserve(command.args.size() + 1);
  storage.push_back(command.program.string());
  for (const std::string& a : command.args) storage.push_back(a);
  std::vector<char*> argv;
  // The pointers are taken once storage is full: a later push_back could move the strings and
  // leave them dangling.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // The parent must drop its write ends, or reading the pipes would never come to an end.
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(err_file);
  if (rc != 0) {
    cleanup();
    return std::unexpected(errno_text(rc));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.out_ = out[0];
  child.err_ = err[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)), err_(std::exchange(other.err_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first; otherwise its id would be lost and it could be neither
    // stopped nor reaped.
    kill();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  kill();
  close_fds();
}

void ChildProcess::close_fds() {
  close_fd(out_);
  close_fd(err_);
}

int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  if (pid_ < 0) return std::unexpected(std::string("no child process"));
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return std::unexpected(errno_text(errno));
  if (r == 0) return std::optional<int>();
  // Once reaped, the id may go to an unrelated process, so it must be forgotten before kill() or
  // the destructor could signal it.
  pid_ = -1;
  return std::optional<int>(exit_code_of(status));
}

// Does not read the pipes: a child that fills one blocks until somebody drains it, so drain them
// before or while waiting.
std::expected<int, std::string> ChildProcess::wait() {
  if (pid_ < 0) return std::unexpected(std::string("no child process"));
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_text(errno));
  pid_ = -1;
  return exit_code_of(status);
}

void ChildProcess::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<CapturedRun, CaptureError> run_captured(const ChildCommand& command, const CaptureLimits& limits,
                                                      std::stop_token cancel) {
  auto started = ChildProcess::start(command);
  if (!started) return std::unexpected(CaptureError{CaptureFailure::start, started.error()});
  ChildProcess child = std::move(*started);
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  CapturedRun run;
  // Copies for polling; the child object stays the owner. -1 here marks a pipe that has ended.
  int fds[2] = {child.stdout_fd(), child.stderr_fd()};
  std::string* sinks[2] = {&run.out, &run.err};
  const std::size_t caps[2] = {limits.max_out, limits.max_err};
  char buffer[65536];
  auto stop_with = [&](CaptureFailure kind) {
    child.kill();
    return std::unexpected(CaptureError{kind, {}});
  };
  for (;;) {
    if (cancel.stop_requested()) return stop_with(CaptureFailure::cancelled);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return stop_with(CaptureFailure::timed_out);
    pollfd polls[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        polls[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // At most 100 ms, so a cancellation is noticed soon, and at least 1 ms, so a remainder rounded
    // down to 0 does not spin: 5000 ms left gives 100, 40 gives 40.
    const int timeout = int(std::min<long long>(100, std::max<long long>(1, left)));
    if (n == 0) {
      // Both pipes are at their end; the child is exiting (or holds on
      // without output): wait for it within the same limit.
      auto exited = child.try_wait();
      if (!exited) return std::unexpected(CaptureError{CaptureFailure::wait, exited.error()});
      if (*exited) {
        run.exit_code = **exited;
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      continue;
    }
    const int ready = ::poll(polls, nfds_t(n), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // The child object is destroyed on this return, which kills and reaps the process.
      return std::unexpected(CaptureError{CaptureFailure::wait, errno_text(errno)});
    }
    for (int k = 0; k < n; ++k) {
      // A hang-up can come with data still in the pipe, so it too leads to a read, and the pipe
      // counts as ended only when that read brings nothing.
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int i = which[k];
      const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i] = -1;  // end of this pipe; the child object closes it
        continue;
      }
      std::string& sink = *sinks[i];
      if (i == 0 && sink.size() + std::size_t(got) > caps[0]) return stop_with(CaptureFailure::too_much_output);
      // Only standard error is cut here: with a cap of 65536 and 65000 kept, a read of 1000 adds
      // 536 and the rest is dropped.
      const std::size_t room = caps[i] > sink.size() ? caps[i] - sink.size() : 0;
      sink.append(buffer, std::min(room, std::size_t(got)));
    }
  }
}

}  // namespace quillow::platform
