#pragma once

// A small client of the web engine's remote-debugging protocol: the page
// list over HTTP and one page's websocket for Runtime.evaluate.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quillow::testing {

using Json = nlohmann::json;
using std::chrono::milliseconds;

struct CdpTarget {
  std::string id;
  std::string type;  // "page" for the windows
  std::string url;
  std::string title;
  std::string websocket_url;
};

// GET http://127.0.0.1:<port>/json: the debuggable targets.
std::expected<std::vector<CdpTarget>, std::string> list_targets(int port, milliseconds timeout = milliseconds(2000));

// One page's DevTools session.
class CdpSession {
 public:
  static std::expected<CdpSession, std::string> connect(const std::string& websocket_url,
                                                        milliseconds timeout = milliseconds(5000));
  CdpSession(CdpSession&&) noexcept;
  CdpSession& operator=(CdpSession&&) noexcept;
  ~CdpSession();

  // Sends one protocol command and waits for its answer's "result".
  std::expected<Json, std::string> call(const std::string& method, const Json& params, milliseconds timeout);

  // Runtime.evaluate with awaitPromise and returnByValue: the value of the
  // expression, or the text of the exception it raised.
  std::expected<Json, std::string> evaluate(const std::string& expression, milliseconds timeout = milliseconds(10000));

  // The protocol events that arrived while calls waited for their answers
  // (the latest 2000), oldest first.
  const std::vector<Json>& events() const;

 private:
  struct Impl;
  explicit CdpSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Websocket handshake helper, exposed for tests: the Sec-WebSocket-Accept
// value a server must answer for `key`.
std::string websocket_accept_for(const std::string& key);

}  // namespace quillow::testing
