/*
 * Runs the loopback sign-in listener against raw socket clients and checks both the page a client
 * is answered and the result handed to the callback. A Listener binds a port, starts the accept
 * loop on its own thread and keeps reported results behind a mutex; a test sends bytes to the
 * port, then reads a copy of those results. Because the listener works on another thread, its end
 * is observed by polling until the port refuses connections. The PKCE and error page tests at the
 * end need no listener and check plain functions.
 */
#include "standin_process.h"

#include <auth/flow.h>
#include <auth/pkce.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillow::auth {
namespace {

using namespace std::chrono_literals;
using testing::raw_exchange;

// Runs the listener on its own thread with a recorded callback.
class Listener {
 public:
  // The defaults allow a minute of waiting and five seconds per read, so a test about time-outs
  // passes shorter values.
  explicit Listener(std::chrono::milliseconds max_wait = 60s, std::chrono::milliseconds receive_timeout = 5000ms,
                    bool current = true)
      : current_(current) {
    auto bound = bind_sign_in_listener();
    EXPECT_TRUE(bound);
    port = bound->port;
    // Both callbacks capture `this` and run on the listener thread, so this object must stay in
    // place and outlive that thread. The two flags are shared pointers, which lets the test and
    // the listener hold the same atomics. Generation 7 is the one passed in below, and the
    // currency check accepts no other.
    ListenerContext ctx{"expected-state",
                        stop,
                        std::move(bound->socket),
                        handled,
                        [this](std::uint64_t g) { return current_.load() && g == 7; },
                        [this](std::uint64_t g, CallbackResult r) {
                          std::lock_guard lock(mutex_);
                          results_.emplace_back(g, std::move(r));
                        },
                        7,
                        port,
                        max_wait,
                        receive_timeout};
    thread_ = std::thread(run_sign_in_callback_listener, std::move(ctx));
  }
  // The stop flag goes up before the join; otherwise the join could last until `max_wait` runs
  // out. Joining here also ensures that the callbacks are finished before the mutex and the
  // results are destroyed.
  ~Listener() {
    stop->store(true);
    thread_.join();
  }
  std::string get(const std::string& target) {
    return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Returns a copy made under the lock, so assertions work on a snapshot while the listener may
  // still append.
  std::vector<std::pair<std::uint64_t, CallbackResult>> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  // Tests by connecting. While the listener is still open, a poll is a real client that leaves
  // without sending a byte, so the listener must survive such visits too.
  bool ended() { return testing::port_closed(port); }
  void set_current(bool c) { current_ = c; }

  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> handled = std::make_shared<std::atomic<bool>>(false);

 private:
  // Atomic because the test thread changes it while the listener thread reads it.
  std::atomic<bool> current_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, CallbackResult>> results_;
  std::thread thread_;
};

// Skips the four bytes of the blank line that ends the headers. An answer without that line gives
// an empty body.
std::string body_of(const std::string& answer) {
  auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

TEST(SignInListener, answers_bad_requests_and_keeps_waiting) {
  Listener listener;
  const std::string waiting =
      "<html><body><p>Quillow is waiting for sign-in.</p><p>Complete sign-in in your browser; you should be "
      "redirected to <code>/auth/callback</code> automatically.</p></body></html>";
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  };
  // The order of the checks shows here: lower-case `get` on the callback path has no code either,
  // yet it is refused for its method. A request line with no target is answered like `/`. The POST
  // carries a valid code and state and still must not use up the sign-in.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", waiting},
      {"GET /?a=b HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", waiting},
      {"GET\r\n\r\n", "HTTP/1.1 200 OK", waiting},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>Unsupported path /favicon.ico</p></body></html>"},
      {"GET /<b>?x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>Unsupported path /&lt;b&gt;</p></body></html>"},
      {"POST /auth/callback?code=c&state=expected-state HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>Only GET is supported</p></body></html>"},
      {"get /auth/callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>Only GET is supported</p></body></html>"},
      {"GET /auth/callback?state=expected-state HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>Missing code</p></body></html>"},
      {"GET /auth/callback?code=abc HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>Missing state</p></body></html>"},
      {"GET /auth/callback?code=abc&state=other HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Error",
       "<html><body><p>State mismatch</p></body></html>"},
  };
  // One listener serves the whole table in turn, so a refused request must leave it able to take
  // the next.
  for (const auto& c : cases) {
    auto answer = raw_exchange(listener.port, c.request);
    EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << c.request << "\n" << answer;
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(body_of(answer), c.body) << c.request;
  }
  EXPECT_TRUE(listener.results().empty());

  // The real callback still succeeds; a repeated code hands over the last one.
  auto answer = listener.get("/auth/callback?code=first&state=expected-state&code=se%63ond&&x");
  // `%63` is the letter c, so the later parameter decodes to "second" and replaces "first". The
  // empty piece between the ampersands and the bare `x` must not spoil the parse.
  EXPECT_EQ(body_of(answer),
            "<html><body><p>Quillow sign-in complete. You can close this tab and return to Quillow.</p></body></html>");
  // Read without polling, so the listener has to report the code before its answer is complete on
  // the client's side.
  auto results = listener.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, 7u);
  auto* code = std::get_if<SignInCode>(&results[0].second);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code, "second");
  EXPECT_EQ(code->state, "expected-state");
  EXPECT_TRUE(testing::eventually([&] { return listener.ended(); }));
  EXPECT_EQ(listener.results().size(), 1u);  // no time-out report after a success
}

TEST(SignInListener, a_silent_client_gets_the_time_out_text_and_the_listener_goes_on) {
  Listener listener(60s, 300ms);
  // The client connects and stays silent, so the 300 ms receive limit expires on the listener's
  // side. The expected text is the system's message for EAGAIN.
  auto answer = raw_exchange(listener.port, "");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Error\r\n")) << answer;
  EXPECT_NE(body_of(answer).find("Resource temporarily unavailable"), std::string::npos) << answer;
  EXPECT_NE(listener.get("/").find("200 OK"), std::string::npos);
}

TEST(SignInListener, waiting_ends_with_one_time_out_report) {
  Listener listener(400ms);
  ASSERT_TRUE(testing::eventually([&] { return listener.ended(); }));
  // Closing the port and reporting are polled separately, so the test holds whichever comes first.
  ASSERT_TRUE(testing::eventually([&] { return !listener.results().empty(); }));
  auto results = listener.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::get<std::string>(results[0].second), "Sign-in timed out or was cancelled.");
}

TEST(SignInListener, stopped_or_stale_sign_ins_end_silently) {
  {
    // Stopping always goes with a new generation (cancel, a new start).
    Listener listener;
    // Made stale before the stop: in the other order the listener could end while its generation
    // still counts as current.
    listener.set_current(false);
    listener.stop->store(true);
    // Two seconds is far below the 60 s maximum wait, so passing shows that the flag ended the
    // loop.
    EXPECT_TRUE(testing::eventually([&] { return listener.ended(); }, 2s));
    // Gives a report made after the port closed time to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(listener.results().empty());
  }
  {
    // The generation moved on: the browser still gets the success page.
    Listener listener;
    listener.set_current(false);
    auto answer = listener.get("/auth/callback?code=c&state=expected-state");
    EXPECT_NE(answer.find("sign-in complete"), std::string::npos);
    EXPECT_TRUE(testing::eventually([&] { return listener.ended(); }));
    EXPECT_TRUE(listener.results().empty());
  }
}

TEST(Pkce, values_and_challenge) {
  auto state = random_pkce_text(48);
  auto verifier = random_pkce_text(64);
  EXPECT_EQ(state.size(), 48u);
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_NE(state, random_pkce_text(48));
  for (char c : state + verifier) EXPECT_NE(kPkceAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mJ92K1aUsWmcQ1v"), "71hwSgfTjvMFoqSjnD-OZLuV6pfjPXkX7xVAGDA1ADE");
  // A SHA-256 digest has 32 bytes, which unpadded base64url writes as 43 characters whatever the
  // verifier's length.
  EXPECT_EQ(code_challenge(verifier).size(), 43u);
}

// The length must be counted after escaping: the 7 characters of the message become 26, and with
// 15 before and 18 after them the body has 59 bytes.
TEST(ErrorPage, escapes_the_message) {
  EXPECT_EQ(http_error_page(403, "a&b<\"'>"),
            "HTTP/1.1 403 Error\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 59\r\nConnection: "
            "close\r\n\r\n<html><body><p>a&amp;b&lt;&quot;&#39;&gt;</p></body></html>");
}

}  // namespace
}  // namespace quillow::auth
