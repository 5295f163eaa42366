#pragma once

#include <auth/auth_controller.h>
#include <core/app.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace quillow::auth {

inline constexpr std::string_view kSigningInMessage = "Waiting for your browser to finish sign-in\u2026";
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out or was cancelled.";

// What the browser's callback carried, or why the listener stopped waiting.
struct SignInCode {
  std::string code;
  std::string state;
};
using CallbackResult = std::variant<SignInCode, std::string>;

// A listening IPv4 socket on 127.0.0.1, closed with the object.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  explicit LoopbackSocket(int fd) : fd_(fd) {}
  LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  ~LoopbackSocket();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Binds 127.0.0.1 at a port the system chooses, non-blocking.
struct BoundListener {
  LoopbackSocket socket;
  std::uint16_t port = 0;
};
Result<BoundListener> bind_sign_in_listener();

// Owned by the listener thread for its whole life.
struct ListenerContext {
  std::string expected_state;
  std::shared_ptr<std::atomic<bool>> stop;
  LoopbackSocket socket;
  std::shared_ptr<std::atomic<bool>> handled;
  std::function<bool(std::uint64_t)> is_login_current;
  std::function<void(std::uint64_t, CallbackResult)> on_sign_in_callback;
  std::uint64_t generation = 0;
  std::uint16_t port = 0;
  std::chrono::milliseconds max_wait{std::chrono::seconds(600)};
  std::chrono::milliseconds receive_timeout{5000};
};

// Serves the loopback callback: one valid callback at most, until stopped or
// `max_wait` has passed.
void run_sign_in_callback_listener(ListenerContext context);

// The commands' bodies. Errors are readable texts.
Result<> start_account_login(App& app);
void cancel_account_login(App& app);

// The completion task: exchanges the code, stores the bearer and signs in,
// or turns the failure into the error state. A stale result changes nothing.
void complete_sign_in(App& app, const std::shared_ptr<AuthController>& auth, const std::string& verifier,
                      std::uint64_t generation, CallbackResult result);

// The page the browser sees for a failed request (message HTML-escaped).
std::string http_error_page(unsigned status, std::string_view message);

}  // namespace quillow::auth
