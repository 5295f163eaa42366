/*
 * Runs the browser sign-in over a loopback HTTP listener. start_account_login draws the state and
 * the verifier, binds a port, hands the socket to a detached thread and opens the sign-in page,
 * which is told that port and the state. The thread checks each incoming request and passes a
 * matching code, or a timeout text, to a runtime task that runs complete_sign_in. The account
 * generation ties the steps together: a start or a cancel raises it, and a callback that carries
 * an older number is dropped.
 */
#include <auth/flow.h>

#include <auth/pkce.h>
#include <config/app_config.h>
#include <core/ascii.h>
#include <core/native_log.h>
#include <core/text.h>
#include <net/http_client.h>
#include <net/url.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

namespace quillow::auth {

using namespace std::chrono_literals;

// Closes the descriptor held so far, then leaves -1 in the source so that only one object closes
// the new one. Without the self check, a self-move would keep the number of a closed descriptor.
LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LoopbackSocket::~LoopbackSocket() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Joins the system's message and its number: 13 gives "Permission denied (os error 13)".
std::string system_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

constexpr std::string_view kSuccessBody =
    "<html><body><p>Quillow sign-in complete. You can close this tab and return to Quillow.</p></body></html>";
constexpr std::string_view kWaitingBody =
    "<html><body><p>Quillow is waiting for sign-in.</p><p>Complete sign-in in your browser; you should be redirected "
    "to <code>/auth/callback</code> automatically.</p></body></html>";

// Builds a complete response. Content-Length counts the body's bytes, so it has to come from the
// same body that is appended; the connection is closed after this one answer.
std::string page(std::string_view status_line, std::string_view body) {
  std::string out(status_line);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Writes the whole buffer; a send interrupted by a signal is repeated.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t chunk = std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max());
    // MSG_NOSIGNAL turns a browser that has already closed the connection into an error here;
    // otherwise SIGPIPE could end the whole program.
    ssize_t n = ::send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the buffer; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void write_http_response(int fd, unsigned status, std::string_view message) {
  (void)send_all(fd, http_error_page(status, message));
}

void write_sign_in_success_page(int fd) { (void)send_all(fd, page("HTTP/1.1 200 OK", kSuccessBody)); }
void write_waiting_page(int fd) { (void)send_all(fd, page("HTTP/1.1 200 OK", kWaitingBody)); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The query's pairs, percent-decoded; later names win; pairs that are not
// UTF-8 after decoding are skipped.
std::map<std::string, std::string> query_pairs(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs are skipped, so "a=1&&b=2" gives two entries.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = net::percent_decode(pair.substr(0, eq));
    // A name without "=" is kept with an empty value, so "code" alone still counts as present.
    auto value = eq == std::string_view::npos ? std::string() : net::percent_decode(pair.substr(eq + 1));
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
    out[std::move(name)] = std::move(value);
  }
  return out;
}

// Tells the accept loop whether to end: valid_callback does, while other leaves it waiting for the
// next connection.
enum class Handled { valid_callback, other };

// Reads one request, answers it, and hands on the code if path and state match. A stray or
// malformed request gets its page and returns other, so it doesn't use up the pending sign-in.
Handled handle_connection(int fd, ListenerContext& ctx) {
  auto parse_failure = [&](const std::string& message) {
    auth_debug_log("callback parse error: " + message);
    write_http_response(fd, 400, message);
    return Handled::other;
  };

  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 µs. The limit
  // keeps a client that connects but sends nothing from holding the listener, which serves one
  // connection at a time.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ctx.receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ctx.receive_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return parse_failure(system_text(errno));

  std::array<char, 4096> buffer{};
  ssize_t n;
  do {
    n = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return parse_failure(system_text(errno));

  const std::string text = utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  // A peer that closes without sending anything makes recv return 0, which ends here as empty
  // text.
  if (text.empty()) return parse_failure("Invalid request");

  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Only the first two words of the request line matter: "GET /auth/callback?code=a&state=b
  // HTTP/1.1" yields the method and the target, and the version is never looked at. A missing word
  // stays an empty view and falls into the checks below.
  std::array<std::string_view, 2> tokens{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size() && count < tokens.size();) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    if (i > start) tokens[count++] = line.substr(start, i - start);
  }
  const auto method = tokens[0];
  const auto target = tokens[1];
  if (method != "GET") return parse_failure("Only GET is supported");

  const auto question = target.find('?');
  // Without a "?" the position is npos, and substr then takes the whole target as the path.
  const auto path = target.substr(0, question);
  if (path.empty() || path == "/") {
    auth_debug_log("callback hit non-auth path on port " + std::to_string(ctx.port));
    write_waiting_page(fd);
    return Handled::other;
  }
  if (path != "/auth/callback") return parse_failure("Unsupported path " + std::string(path));

  std::string_view query;
  if (question != std::string_view::npos) {
    query = target.substr(question + 1);
    // The query ends at a second "?", so "code=a&state=b?x=1" is read as "code=a&state=b".
    if (auto second = query.find('?'); second != std::string_view::npos) query = query.substr(0, second);
  }
  auto pairs = query_pairs(query);
  auto code = pairs.find("code");
  if (code == pairs.end()) return parse_failure("Missing code");
  auto state = pairs.find("state");
  if (state == pairs.end()) return parse_failure("Missing state");

  // The state ties the callback to the sign-in this listener was started for. A mismatch is
  // refused, but the listener goes on waiting for the right one.
  if (state->second != ctx.expected_state) {
    auth_debug_log("callback state mismatch got=" + preview_value(state->second) +
                   " expected=" + preview_value(ctx.expected_state));
    write_http_response(fd, 400, "State mismatch");
    return Handled::other;
  }

  auth_debug_log("callback ok port=" + std::to_string(ctx.port) + " state=" + preview_value(state->second));
  write_sign_in_success_page(fd);
  // Set before the generation check, so that even a stale callback keeps the listener from
  // reporting a timeout afterwards.
  ctx.handled->store(true);
  if (ctx.is_login_current(ctx.generation)) {
    ctx.on_sign_in_callback(ctx.generation, SignInCode{code->second, state->second});
  } else {
    auth_debug_log("callback ignored: stale generation " + std::to_string(ctx.generation));
  }
  return Handled::valid_callback;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

}  // namespace

// The message can hold text from the request, such as an unsupported path, so it is escaped before
// it goes into the page.
std::string http_error_page(unsigned status, std::string_view message) {
  return page("HTTP/1.1 " + std::to_string(status) + " Error",
              "<html><body><p>" + html_escape(message) + "</p></body></html>");
}

Result<BoundListener> bind_sign_in_listener() {
  const std::string prefix = "Could not start local sign-in listener on 127.0.0.1: ";
  // Owned from here on, so each early return below closes the descriptor.
  LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(prefix + system_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(socket.fd(), 128) != 0) {
    return std::unexpected(prefix + system_text(errno));
  }
  int flags = ::fcntl(socket.fd(), F_GETFL, 0);
  // The accept loop relies on this: a blocking accept would keep it from noticing the stop flag or
  // its time limit.
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(system_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(system_text(errno));
  return BoundListener{std::move(socket), ntohs(addr.sin_port)};
}

void run_sign_in_callback_listener(ListenerContext ctx) {
  const auto start = std::chrono::steady_clock::now();
  if (!ctx.stop->load()) {
    for (;;) {
      // Checked between connections only, so a request already being served may run past the limit
      // by its receive timeout.
      if (std::chrono::steady_clock::now() - start >= ctx.max_wait) break;
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      // On Linux the accepted socket does not inherit O_NONBLOCK, so its recv waits, up to the
      // receive timeout.
      int fd = ::accept4(ctx.socket.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        // Nobody waiting, or a signal, means sleep and poll again; another error ends the loop and
        // is reported below like a timeout.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        std::this_thread::sleep_for(50ms);
        if (ctx.stop->load()) break;
        continue;
      }
      // Closes the connection at the end of each round, whatever the outcome.
      LoopbackSocket connection(fd);
      Handled outcome = Handled::other;
      if (!is_loopback_peer(peer)) write_http_response(fd, 403, "Forbidden");
      else outcome = handle_connection(fd, ctx);
      if (outcome == Handled::valid_callback) break;
      if (ctx.stop->load()) break;
    }
  }
  // Reached without a valid callback when time ran out or accept failed. After a cancel or a newer
  // start the generation has moved on, so the old listener ends silently and cannot overwrite the
  // newer state.
  if (!ctx.handled->load() && ctx.is_login_current(ctx.generation)) {
    auth_debug_log("callback listener ended without success generation=" + std::to_string(ctx.generation) +
                   " port=" + std::to_string(ctx.port));
    ctx.on_sign_in_callback(ctx.generation, std::string(kSignInTimedOut));
  }
}

Result<> start_account_login(App& app) {
  auto auth = auth_controller(app);
  auto hooks = auth->hooks();
  // Refused before anything is touched, so a pending sign-in and the current account stay as they
  // were.
  if (update_required(app)) return std::unexpected(std::string(kUpdateRequiredMessage));

  auth->stop_active_login();
  // From here callbacks of an earlier listener are stale, even if its thread has not yet seen the
  // stop flag.
  const auto generation = begin_account_change(app, *auth);
  auth_debug_log("start_account_login generation=" + std::to_string(generation));

  const std::string state = random_pkce_text(48);
  // 64 characters lie within the 43 to 128 that PKCE allows. The verifier is shared because the
  // callback and its task need it after this function has returned; the browser is given only the
  // challenge.
  auto verifier = std::make_shared<const std::string>(random_pkce_text(64));
  const std::string challenge = code_challenge(*verifier);

  // Holds the controller by shared pointer, since the detached thread may outlive this call.
  auto is_login_current = [auth](std::uint64_t g) { return g == auth->generation(); };
  auto on_sign_in_callback = [app_handle = clone_app_handle(app), auth, verifier](std::uint64_t g,
                                                                                  CallbackResult result) {
    // Asked again because the generation may have moved since the listener's own check. The rest
    // runs as a runtime task, which leaves the listener thread free to end.
    if (g != auth->generation()) return;
    app_handle->runtime().spawn([app_handle, auth, verifier, g, result = std::move(result)]() mutable {
      complete_sign_in(*app_handle, auth, *verifier, g, std::move(result));
    });
  };

  auto bound = bind_sign_in_listener();
  if (!bound) return std::unexpected(bound.error());
  const auto port = bound->port;
  auth_debug_log("callback listener on 127.0.0.1:" + std::to_string(port) +
                 " generation=" + std::to_string(generation) + " expected_state=" + preview_value(state));

  // One flag shared by two holders: the listener polls it, and the stored ActiveLogin sets it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ListenerContext context{state,
                          stop,
                          std::move(bound->socket),
                          std::make_shared<std::atomic<bool>>(false),
                          is_login_current,
                          on_sign_in_callback,
                          generation,
                          port};
  try {
    // Never joined: stopping sets the flag and the thread ends on its own.
    std::thread(run_sign_in_callback_listener, std::move(context)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  auth->store_active_login(ActiveLogin{stop, generation});
  set_account_state_gated(app, *auth, AccountState::signing_in(std::string(kSigningInMessage)));

  const std::string base(config::service_base_url());
  const std::string url = base + "/auth/zonel?client_id=quillow-zonel&state=" + percent_encode(state) +
                          "&code_challenge=" + percent_encode(challenge) +
                          "&code_challenge_method=S256&port=" + std::to_string(port);
  // The state and the challenge appear only as previews.
  auth_debug_log("opening browser sign_in_url=" + base + "/auth/zonel?client_id=quillow-zonel&port=" +
                 std::to_string(port) + " state=" + preview_value(state) + " challenge=" + preview_value(challenge));
  // Opened last, when the port is already listening, so a quick redirect finds someone to answer
  // it.
  auto opened = app.desktop().open_url(url);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

void cancel_account_login(App& app) {
  auth_debug_log("cancel_account_login");
  auto auth = auth_controller(app);
  // Stale first, so a callback racing the cancel is already dropped.
  begin_account_change(app, *auth);
  // The stopped listener finds its generation outdated and so reports no timeout over the
  // signed-out state set next.
  auth->stop_active_login();
  set_account_state_gated(app, *auth, AccountState::signed_out());
}

}  // namespace quillow::auth
