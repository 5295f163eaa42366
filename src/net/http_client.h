#pragma once

#include <core/result.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::net {

// What a request is for: fixes its time-outs and redirect policy.
enum class HttpPurpose : std::uint8_t { account_api = 0, public_list = 1, media_download = 2, update_manifest = 3 };

// How the host is reached: loopback hosts never go through a proxy.
enum class HttpRoute : std::uint8_t { loopback_direct = 0, default_proxy = 1 };

std::string_view purpose_name(HttpPurpose purpose);
std::string_view route_name(HttpRoute route);

enum class RedirectPolicy { none, follow_except_loopback };

struct ClientSettings {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds total_timeout{0};
  RedirectPolicy redirects = RedirectPolicy::none;
};
ClientSettings settings_for(HttpPurpose purpose);

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  // Set when a 2xx body passed the request's cap: the answer arrived but
  // its body was not read (`body` is empty). Other answers keep their
  // body cut at the cap instead.
  std::optional<std::string> body_error;

  // The first header of that name (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct HttpFailure {
  enum class Kind {
    send,       // no answer: connection, TLS, malformed URL
    timed_out,  // the client's connect or total time-out
    stopped,    // the caller's stop flag or deadline
  };
  Kind kind = Kind::send;
  std::string description;
  bool connect_failed = false;  // the host could not be resolved or reached
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// What a service answer may carry unless its reader says otherwise.
inline constexpr std::uint64_t kServiceAnswerMaxBytes = 2u << 20;

// Lets a caller abandon a request: the transfer stops within about 50 ms of
// the flag being set or the deadline passing, and nothing of it is returned.
struct SendControl {
  std::shared_ptr<const std::atomic<bool>> stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Without a body sink: the most body bytes kept, checked against the
  // announced length and again as each piece streams in.
  std::uint64_t max_body = kServiceAnswerMaxBytes;
  // When set, the body goes to it piece by piece instead of into the
  // response; returning false ends the transfer as a send failure.
  std::function<bool(std::string_view)> body_sink;
  // With a body sink: called once with the answer's status and headers
  // before the first piece; returning false ends the transfer likewise.
  std::function<bool(const HttpResponse& head)> on_head;

  bool should_stop() const;
};

// One long-lived client per purpose and route; safe for concurrent use.
// Connections, DNS answers and TLS sessions are pooled per client.
class HttpClient {
 public:
  HttpClient(HttpPurpose purpose, HttpRoute route);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpPurpose purpose() const { return purpose_; }
  HttpRoute route() const { return route_; }
  bool valid() const;

  HttpResult send(std::string method, std::string url, std::vector<HttpHeader> headers, std::optional<std::string> body,
                  const SendControl& control) const;

 private:
  struct Pool;
  HttpResult send_once(const std::string& method, const std::string& url, const std::vector<HttpHeader>& headers,
                       const std::optional<std::string>& body, const SendControl& control,
                       std::chrono::milliseconds total, std::string* redirect_target) const;

  HttpPurpose purpose_;
  HttpRoute route_;
  ClientSettings settings_;
  std::unique_ptr<Pool> pool_;
};

// The shared client for the purpose and the URL's route, built on first use.
std::shared_ptr<const HttpClient> client_for(HttpPurpose purpose, std::string_view url);

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(HttpPurpose purpose, HttpRoute route);

enum class RedirectDecision { follow, stop };

// The redirect policy of the public list clients.
RedirectDecision stop_redirect_to_loopback(std::string_view target);

// A request under construction on a client.
class HttpRequest {
 public:
  HttpRequest(std::shared_ptr<const HttpClient> client, std::string method, std::string url);

  HttpRequest& header(std::string name, std::string value);
  // Sets the body and "Content-Type: application/json".
  HttpRequest& json_body(std::string body);

  // Adds "Authorization: Bearer <token>" when the URL may carry it
  // (`bearer_allowed`); answers whether it was added.
  bool bearer(std::string_view token);

  HttpResult send(const SendControl& control = {}) const;

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }

 private:
  std::shared_ptr<const HttpClient> client_;
  std::string method_;
  std::string url_;
  std::vector<HttpHeader> headers_;
  std::optional<std::string> body_;
};

HttpRequest new_request(std::shared_ptr<const HttpClient> client, std::string method, std::string url);

// The bearer travels only to the exact origin (scheme, host, port) of the
// service base URL, over HTTPS, or over plain HTTP to a loopback host in a
// developer build.
bool bearer_allowed(std::string_view url);

// Service base URL + "/api/auth" + path.
std::string auth_api_url(std::string_view path);

// Service base URL without trailing "/" + path.
std::string service_api_url(std::string_view path);

// "<status> <reason phrase>", "<unknown status code>" when there is none.
std::string_view reason_phrase(unsigned status);
std::string status_text(unsigned status);

// The answer's Content-Length when it is a plain decimal number.
std::optional<std::uint64_t> announced_length(const HttpResponse& response);

// An answer whose 2xx body is kept only up to a limit.
struct LimitedAnswer {
  HttpResult answer;        // status and headers; the kept body of a 2xx answer
  bool over_limit = false;  // the announced length or the body passed the limit; `answer` is a failure
};
// Told the bytes kept so far and the announced length after the head and each piece.
using BodyProgress = std::function<void(std::uint64_t kept, std::optional<std::uint64_t> length)>;

// Sends the request, keeping a 2xx answer's body up to `limit` bytes: a
// longer announced length or a body streaming past it ends the transfer at
// once. Bodies of other answers are not kept.
// The stop flag and deadline of `base` apply to the transfer.
LimitedAnswer send_limited(const HttpRequest& request, std::uint64_t limit, const BodyProgress& progress = {},
                           const SendControl& base = {});

}  // namespace quillow::net
