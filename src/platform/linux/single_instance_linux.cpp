// The claim is an flock on a file of the folder (released by the kernel when
// the process ends); the request goes over a Unix socket beside it.
#include <platform/single_instance.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quillow::platform {

namespace {

using namespace std::chrono_literals;

constexpr char kRequest[] = "show\n";

std::string system_text(int code) { return std::strerror(code); }

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::unexpected("instance socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Serves requests for the life of the process.
void serve(int listener, std::function<void()> on_request) {
  for (;;) {
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::this_thread::sleep_for(100ms);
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
    if (asked) (void)!::write(connection, "ok\n", 3);
    ::close(connection);
    if (asked && on_request) on_request();
  }
}

std::expected<void, std::string> ask_first(const sockaddr_un& address) {
  // The first process may still be setting up its socket.
  const auto end = std::chrono::steady_clock::now() + 10s;
  int last_error = 0;
  while (std::chrono::steady_clock::now() < end) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const bool sent = ::write(fd, kRequest, sizeof kRequest - 1) == static_cast<ssize_t>(sizeof kRequest - 1);
      pollfd ready{fd, POLLIN, 0};
      char answer[3] = {};
      const bool answered = sent && ::poll(&ready, 1, 5000) == 1 && ::read(fd, answer, sizeof answer) > 0;
      ::close(fd);
      if (answered) return {};
      return std::unexpected(std::string("the running program did not answer"));
    }
    last_error = errno;
    ::close(fd);
    std::this_thread::sleep_for(50ms);
  }
  return std::unexpected("could not reach the running program: " + system_text(last_error));
}

}  // namespace

std::expected<InstanceRole, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                               std::function<void()> on_request) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  auto address = socket_address(folder / "instance.sock");
  if (!address) return std::unexpected(address.error());

  // Close-on-exec: a child process must not keep the claim alive after us.
  int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return std::unexpected((folder / "instance.lock").string() + ": " + system_text(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(lock);
    if (code != EWOULDBLOCK) return std::unexpected("instance lock: " + system_text(code));
    if (auto asked = ask_first(*address); !asked) return std::unexpected(asked.error());
    return InstanceRole::handed_over;
  }
  // Held, and so never closed, until the process ends.

  // Only the holder of the lock touches the socket file, so an old one is stale.
  ::unlink(address->sun_path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::unexpected("instance socket: " + system_text(errno));
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener, 8) != 0) {
    const int code = errno;
    ::close(listener);
    return std::unexpected("instance socket: " + system_text(code));
  }
  std::thread(serve, listener, std::move(on_request)).detach();
  return InstanceRole::first;
}

}  // namespace quillow::platform
