// The claim is an flock on a file of the folder (released by the kernel when
// the process ends); the request goes over a Unix socket beside it, or, when
// the folder's path is too long for a socket address, over an abstract socket
// named after the folder.
#include <platform/single_instance.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <pthread.h>
#include <unistd.h>

namespace quillow::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "show\n";
// The answers, both of this length: handed on, or not taken in time.
constexpr char kTaken[] = "ok\n";
constexpr char kNotTaken[] = "no\n";
constexpr std::size_t kAnswerLength = sizeof kTaken - 1;

std::string system_text(int code) { return std::strerror(code); }

// Where the program listens: a socket file, or an abstract name (no file).
struct Address {
  sockaddr_un socket{};
  socklen_t length = 0;
  bool abstract = false;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&socket); }
};

// FNV-1a: the same folder gives the same name in every process.
std::uint64_t folder_key(std::string_view text) {
  std::uint64_t key = 14695981039346656037ULL;
  for (unsigned char c : text) key = (key ^ c) * 1099511628211ULL;
  return key;
}

Address socket_address(const std::filesystem::path& folder) {
  Address address;
  address.socket.sun_family = AF_UNIX;
  const std::string path = (folder / "instance.sock").string();
  if (path.size() < sizeof address.socket.sun_path) {
    std::memcpy(address.socket.sun_path, path.c_str(), path.size() + 1);
    address.length = sizeof address.socket;
    return address;
  }
  // Abstract names belong to no folder and are open to every user: the
  // user's id is part of the name, and a peer of another user is not trusted.
  char name[64];
  const int length = std::snprintf(name, sizeof name, "quillow-instance-%u-%016llx", static_cast<unsigned>(::geteuid()),
                                   static_cast<unsigned long long>(folder_key(folder.string())));
  address.socket.sun_path[0] = '\0';
  std::memcpy(address.socket.sun_path + 1, name, static_cast<std::size_t>(length));
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
  address.abstract = true;
  return address;
}

// A bound, listening socket and the file it made, to notice when that file
// is removed or replaced.
struct Listener {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Only the holder of the lock touches the socket path, so whatever stands
// there is stale: a socket file of an ended program, a file, a folder.
void clear_socket_path(const char* path) {
  struct stat there {};
  if (::lstat(path, &there) != 0) return;
  std::error_code ec;
  if (S_ISDIR(there.st_mode)) std::filesystem::remove_all(path, ec);
  else ::unlink(path);
}

std::expected<Listener, std::string> listen_at(const Address& address) {
  if (!address.abstract) clear_socket_path(address.socket.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("instance socket: " + system_text(errno));
  struct stat made {};
  if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, 8) != 0 ||
      (!address.abstract && ::lstat(address.socket.sun_path, &made) != 0)) {
    const int code = errno;
    ::close(fd);
    return std::unexpected("instance socket: " + system_text(code));
  }
  return Listener{fd, made.st_dev, made.st_ino};
}

bool still_in_place(const Address& address, const Listener& listener) {
  if (listener.fd < 0) return false;
  if (address.abstract) return true;
  struct stat now {};
  return ::lstat(address.socket.sun_path, &now) == 0 && now.st_dev == listener.device && now.st_ino == listener.inode;
}

// True while `fd` is the file at `path` (not removed, not replaced).
bool is_file_at(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, there{};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
         held.st_ino == there.st_ino;
}

// The lock file, opened close-on-exec: a child process must not keep the
// claim alive after us.
int open_lock(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

// Whoever removes the lock file would let a later start lock a new one
// beside us: the holder makes it again and locks that too.
void keep_lock_in_place(const std::filesystem::path& path, int& lock) {
  if (is_file_at(lock, path)) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  int fresh = open_lock(path);
  if (fresh < 0) return;
  if (::flock(fresh, LOCK_EX | LOCK_NB) != 0) {
    ::close(fresh);
    return;
  }
  // The old one stays open and locked: closing it gains nothing.
  lock = fresh;
}

// Shared with the taker, who may come after the serving thread stopped waiting.
struct Taking {
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
};

// Hands a request on and waits at most `limit` for it to be taken.
bool hand_on(const std::function<void(InstanceRequestTaken)>& on_request, std::chrono::milliseconds limit) {
  if (!on_request) return true;
  auto taking = std::make_shared<Taking>();
  on_request([taking] {
    {
      std::lock_guard lock(taking->mutex);
      taking->taken = true;
    }
    taking->changed.notify_all();
  });
  std::unique_lock lock(taking->mutex);
  return taking->changed.wait_for(lock, limit, [&] { return taking->taken; });
}

// Serves requests for the life of the process.
void serve(Address address, Listener listener, std::filesystem::path lock_path, int lock,
           std::function<void(InstanceRequestTaken)> on_request, std::chrono::milliseconds take_limit) {
  pthread_setname_np(pthread_self(), "quillow-listen");
  for (;;) {
    keep_lock_in_place(lock_path, lock);
    // A removed socket file (a clean-up of the folder) is made again, or
    // later starts could not reach this program.
    if (!still_in_place(address, listener)) {
      if (auto fresh = listen_at(address)) {
        if (listener.fd >= 0) ::close(listener.fd);
        listener = *fresh;
      }
    }
    pollfd waiting{listener.fd, POLLIN, 0};  // a negative fd only waits
    if (::poll(&waiting, 1, 1000) != 1) continue;
    int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) std::this_thread::sleep_for(100ms);
      continue;
    }
    // A peer must send the request within a second; nothing else is read.
    pollfd ready{connection, POLLIN, 0};
    char buffer[sizeof kRequest] = {};
    std::size_t got = 0;
    while (got < sizeof kRequest - 1 && ::poll(&ready, 1, 1000) == 1) {
      ssize_t n = ::read(connection, buffer + got, sizeof kRequest - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    const bool asked = got == sizeof kRequest - 1 && std::memcmp(buffer, kRequest, got) == 0;
    if (asked) {
      // "Handed over" only once the request was taken: this thread answers
      // also while the main thread hangs.
      const char* answer = hand_on(on_request, take_limit) ? kTaken : kNotTaken;
      // The asking start may have given up and gone meanwhile: no SIGPIPE.
      (void)!::send(connection, answer, kAnswerLength, MSG_NOSIGNAL);
    }
    ::close(connection);
  }
}

enum class Asked { answered, unreachable, silent };

// One attempt to ask the running program, waiting for its answer until `deadline`.
Asked ask_once(const Address& address, Clock::time_point deadline) {
  // Non-blocking: a stopped program's full backlog must not hold us up.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Asked::unreachable;
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::connect(fd, address.get(), address.length) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return Asked::unreachable;
  }
  if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) {
    ::close(fd);
    return Asked::unreachable;
  }
  Asked outcome = Asked::silent;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    char answer[kAnswerLength] = {};
    const ssize_t got = ::read(fd, answer, sizeof answer);
    // Closed without an answer: the program is ending, or its socket is being made again.
    if (got <= 0) outcome = Asked::unreachable;
    else if (static_cast<std::size_t>(got) == kAnswerLength && std::memcmp(answer, kTaken, kAnswerLength) == 0)
      outcome = Asked::answered;
    break;
  }
  ::close(fd);
  return outcome;
}

}  // namespace

std::expected<InstanceRole, std::string> claim_single_instance(
    const std::filesystem::path& folder, std::function<void(InstanceRequestTaken taken)> on_request,
    std::chrono::milliseconds answer_limit, std::chrono::milliseconds take_limit) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  const Address address = socket_address(folder);
  const std::filesystem::path lock_path = folder / "instance.lock";

  int lock = -1;
  const auto deadline = Clock::now() + answer_limit;
  for (;;) {
    if (lock < 0) {
      lock = open_lock(lock_path);
      if (lock < 0) return std::unexpected(lock_path.string() + ": " + system_text(errno));
    }
    // Tried again each round: a program that ends while we wait leaves the claim to us.
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      // Locked a file that was removed meanwhile: lock the one there now.
      if (!is_file_at(lock, lock_path)) {
        ::close(lock);
        lock = -1;
        continue;
      }
      // A program whose lock file was removed still answers at its socket.
      const Asked asked = ask_once(address, deadline);
      if (asked == Asked::unreachable) break;
      ::close(lock);
      return asked == Asked::answered ? InstanceRole::handed_over : InstanceRole::not_answering;
    }
    if (errno != EWOULDBLOCK) {
      const int code = errno;
      ::close(lock);
      return std::unexpected("instance lock: " + system_text(code));
    }
    const Asked asked = ask_once(address, deadline);
    if (asked == Asked::answered) {
      ::close(lock);
      return InstanceRole::handed_over;
    }
    if (asked == Asked::silent || Clock::now() >= deadline) {
      ::close(lock);
      return InstanceRole::not_answering;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Held, and so never closed, until the process ends.

  // A socket that cannot be made now is tried again by the serving thread.
  auto listener = listen_at(address);
  std::thread(serve, address, listener.value_or(Listener{}), lock_path, lock, std::move(on_request), take_limit)
      .detach();
  return InstanceRole::first;
}

}  // namespace quillow::platform
