#pragma once

// An X server of a test's own, for tests of the platform layer against a real server.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quillow::testing {

// Xvfb on a display number it picks itself (-displayfd), so tests started
// together never share one.
class XServer {
 public:
  static std::optional<XServer> start() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    XServer server;
    server.pid_ = pid;
    std::string number;
    pollfd watch{fds[0], POLLIN, 0};
    while (::poll(&watch, 1, 10000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return std::nullopt;
    server.display_ = ":" + number;
    return server;
  }

  XServer(XServer&& other) noexcept : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& display() const { return display_; }
  void pause() const { ::kill(pid_, SIGSTOP); }
  void resume() const { ::kill(pid_, SIGCONT); }

  // Runs an X client tool (xdotool, xmodmap) on this display.
  int run(const std::string& command) const { return std::system(("DISPLAY=" + display_ + " " + command).c_str()); }

  // The keyboard's modifier and lock bits as the server holds them.
  std::uint16_t modifier_state() const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    std::uint16_t mask = 0;
    if (!xcb_connection_has_error(c)) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      if (auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
        mask = reply->mask;
        std::free(reply);
      }
    }
    xcb_disconnect(c);
    return mask;
  }

 private:
  XServer() = default;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quillow::testing
