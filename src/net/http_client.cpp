/*
 * Sends HTTP requests through libcurl on long-lived clients, one for each pair of purpose and
 * route. client_for picks the client from the URL, an HttpRequest collects headers and body, and
 * send runs one transfer or, for clients that follow redirects, a chain of them under one total
 * time-out. Each transfer has its own easy and multi handle, while the client's Pool lets
 * transfers reuse connections, DNS answers and TLS sessions. The callbacks fill a Transfer on the
 * stack, and body bytes go either into it up to a cap or to the caller's sink, as send_limited
 * does.
 */
#include <net/http_client.h>

#include <config/app_config.h>
#include <core/ascii.h>
#include <core/native_log.h>
#include <core/panic.h>
#include <net/url.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>

namespace quillow::net {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string_view purpose_name(HttpPurpose purpose) {
  switch (purpose) {
    case HttpPurpose::account_api: return "account_api";
    case HttpPurpose::public_list: return "public_list";
    case HttpPurpose::media_download: return "media_download";
    case HttpPurpose::update_manifest: return "update_manifest";
  }
  return "account_api";
}

std::string_view route_name(HttpRoute route) {
  return route == HttpRoute::loopback_direct ? "loopback_direct" : "default_proxy";
}

ClientSettings settings_for(HttpPurpose purpose) {
  switch (purpose) {
    case HttpPurpose::account_api: return {5s, 20s, RedirectPolicy::none};
    // No connect time-out is set here, so the 10 s total is what bounds a slow connect.
    case HttpPurpose::public_list: return {std::nullopt, 10s, RedirectPolicy::follow_except_loopback};
    case HttpPurpose::media_download: return {10s, 300s, RedirectPolicy::none};
    case HttpPurpose::update_manifest: return {5s, 8s, RedirectPolicy::none};
  }
  return {5s, 20s, RedirectPolicy::none};
}

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

bool SendControl::should_stop() const {
  if (stop && stop->load()) return true;
  // An unset deadline answers false, so a control with neither field leaves only the client's
  // total time-out to end a transfer.
  return deadline && Clock::now() >= *deadline;
}

namespace {

void global_init() {
  // Clients can first be built on several threads at once, and curl_global_init must have run
  // before other libcurl calls.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds the certificates of a PEM bundle to the verification store, on top
// of the system's (developer builds trust the stand-in's test CA this way).
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  // Anything but CURLE_OK would make libcurl fail the connection, so having no bundle counts as
  // success.
  if (!path || path->empty()) return CURLE_OK;
  FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return CURLE_OK;  // a missing dev bundle only means nothing extra is trusted
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // PEM_read_X509 returns null at the end of the file and at a block it can't read; certificates
  // added before that stay in the store.
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
    // The store takes its own reference, so this one is released whether or not the add succeeded.
    X509_free(cert);
  }
  // The read that ends the loop leaves an entry in OpenSSL's error queue, which later TLS calls on
  // this thread could take for their own.
  ERR_clear_error();
  std::fclose(f);
  return CURLE_OK;
}

// State of one exchange. libcurl hands its address to on_header and on_body, so it must stay in
// place until the easy handle is done.
struct Transfer {
  std::vector<HttpHeader> headers;
  std::string body;
  const SendControl* control = nullptr;
  CURL* easy = nullptr;
  // Set at the first body piece, so an answer without a body never sets it.
  bool head_seen = false;
  bool ok_status = false;
  bool over_cap = false;  // a 2xx body passed max_body: nothing of it is kept
  bool cut = false;       // another answer's body was cut at max_body
};

unsigned response_code(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<unsigned>(status);
}

// Keeps the body within the cap; returning 0 makes libcurl end the transfer.
size_t keep_capped(Transfer* t, char* data, size_t bytes) {
  const std::uint64_t cap = t->control->max_body;
  // Status and headers are complete when the first piece comes, so a 2xx answer that announces
  // more than the cap is refused before a byte is stored. A length equal to the cap passes.
  if (!t->head_seen) {
    t->head_seen = true;
    t->ok_status = HttpResponse{response_code(t->easy), {}, {}}.ok();
    auto length = announced_length(HttpResponse{0, t->headers, {}});
    if (t->ok_status && length && *length > cap) {
      t->over_cap = true;
      return 0;
    }
  }
  // The body never grows past the cap, so this subtraction can't wrap. With a cap of 10 and 7
  // bytes held, a piece of 3 fits and a piece of 4 ends the transfer.
  if (bytes > cap - t->body.size()) {
    if (t->ok_status) {
      t->over_cap = true;
      t->body.clear();
    } else {
      // Fills the body exactly to the cap: in the case of 7 held out of 10, the first 3 bytes of
      // the piece are kept.
      t->body.append(data, cap - t->body.size());
      t->cut = true;
    }
    return 0;
  }
  t->body.append(data, bytes);
  return bytes;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto& sink = t->control->body_sink;
  if (!sink) return keep_capped(t, data, size * n);
  // The head is handed over here, not in on_header, because the first body piece shows that the
  // headers are final. An answer without a body therefore never reaches on_head.
  if (!t->head_seen) {
    t->head_seen = true;
    if (t->control->on_head) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // Neither over_cap nor cut is set on this path, so send_once reports the refusal as a
      // failure of kind send.
      if (!t->control->on_head(HttpResponse{static_cast<unsigned>(status), t->headers, {}})) return 0;
    }
  }
  if (!sink(std::string_view(data, size * n))) return 0;  // libcurl ends the transfer with a write error
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line (interim 1xx answers, a proxy's CONNECT) starts over.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  // The blank line that closes the headers has no colon and is passed over. The full size is still
  // returned, since any other number ends the transfer.
  if (colon == std::string_view::npos) return size * n;
  auto strip = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
      s.remove_suffix(1);
    return s;
  };
  // Only the first colon splits, so "X-Time: 12:30" gives the name "X-Time" and the value "12:30".
  t->headers.push_back({std::string(line.substr(0, colon)), std::string(strip(line.substr(colon + 1)))});
  return size * n;
}

// Statuses such as 304 pass too, but without a Location header libcurl names no target, and send
// then returns the answer as it is.
bool is_redirect(unsigned status) { return status >= 300 && status <= 399; }

}  // namespace

// The shared connection, DNS and TLS session caches of one client.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl_lock_data. The callbacks ignore the
  // access mode, so readers exclude each other as well.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    share = curl_share_init();
    // A null share makes valid() false, which build_http_client turns into an error.
    if (!share) return;
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
          static_cast<Pool*>(user)->locks[data].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->locks[data].unlock(); });
    // The callbacks find the locks through this pointer, so a Pool has to stay at one address; the
    // client holds it by unique_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    // The cleanup calls the lock callbacks itself, so it has to run here, while the mutexes still
    // exist.
    if (share) curl_share_cleanup(share);
  }
};

HttpClient::HttpClient(HttpPurpose purpose, HttpRoute route)
    : purpose_(purpose), route_(route), settings_(settings_for(purpose)) {
  // Must come before the Pool, whose constructor already calls into libcurl.
  global_init();
  pool_ = std::make_unique<Pool>();
}

// Defined here because unique_ptr needs the complete Pool to delete it.
HttpClient::~HttpClient() = default;

bool HttpClient::valid() const { return pool_ && pool_->share; }

// Runs one exchange and follows nothing; redirect_target is written only when a 3xx answer
// finished and named a target. libcurl keeps pointers to the Transfer, the error buffer, the CA
// path, the header list and the request body without copying them, so all of these must outlive
// the easy handle's work.
HttpResult HttpClient::send_once(const std::string& method, const std::string& url,
                                 const std::vector<HttpHeader>& headers, const std::optional<std::string>& body,
                                 const SendControl& control, std::chrono::milliseconds total,
                                 std::string* redirect_target) const {
  CURL* easy = curl_easy_init();
  if (!easy) return std::unexpected(HttpFailure{HttpFailure::Kind::send, "could not create a transfer"});
  Transfer transfer;
  transfer.control = &control;
  transfer.easy = easy;
  std::array<char, CURL_ERROR_SIZE> error{};
  std::string ca_bundle(config::extra_ca_bundle());

  curl_slist* header_list = nullptr;
  bool has_content_type = false;
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, "content-type")) has_content_type = true;
    header_list = curl_slist_append(header_list, (h.name + ": " + h.value).c_str());
  }
  // libcurl adds these on its own; the requests carry only what callers set.
  if (!has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
  // A name with a bare colon tells libcurl to leave that header out. With its own "Expect" header,
  // a large POST could wait for an interim answer before sending its body.
  header_list = curl_slist_append(header_list, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share);
  // A URL of another scheme, such as file or ftp, fails instead of being fetched.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &ca_bundle);
  // libcurl reads 0 as no time-out at all, so the value is raised to at least 1 ms.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(total.count(), 1)));
  if (settings_.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout->count()));
  }
  // An empty proxy turns off every proxy, the environment's included.
  if (route_ == HttpRoute::loopback_direct) curl_easy_setopt(easy, CURLOPT_PROXY, "");

  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // This replaces only the method word, as for PUT or DELETE; the POST options below are what
    // make libcurl send a body.
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body || method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // The explicit size lets the body hold zero bytes. A POST without a body gets size 0 and a
      // non-null pointer, because with a null one libcurl would ask a read callback for data.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->data() : "");
    }
  }

  // A multi handle with a single transfer gives this loop a turn between steps to look at the stop
  // flag and the deadline, which curl_easy_perform would not.
  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, easy);
  bool stopped = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // Tested before should_stop, so an answer that has just finished is returned even if the flag
    // was set meanwhile.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (control.should_stop()) {
      stopped = true;
      break;
    }
    // Wakes on socket activity or after 50 ms, so a silent server can't delay the next stop check
    // for longer.
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (redirect_target && !stopped && result == CURLE_OK && is_redirect(static_cast<unsigned>(status))) {
    char* target = nullptr;
    // libcurl has already resolved a relative Location against the request URL. The string belongs
    // to the easy handle, so it is copied before the cleanup below.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) *redirect_target = target;
  }
  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the easy handle points to it.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  curl_easy_cleanup(easy);
  curl_slist_free_all(header_list);

  if (stopped) return std::unexpected(HttpFailure{HttpFailure::Kind::stopped, "request abandoned"});
  // Must come before the result check: ending the body early makes libcurl report a write error,
  // yet the status and headers did arrive and are returned as an answer.
  if (transfer.over_cap || transfer.cut) {
    HttpResponse response{static_cast<unsigned>(status), std::move(transfer.headers), std::move(transfer.body)};
    if (transfer.over_cap) {
      response.body_error = "answer larger than " + std::to_string(control.max_body) + " bytes";
    }
    return response;
  }
  if (result != CURLE_OK) {
    // The buffer starts zeroed and libcurl doesn't fill it for every error, so an empty one falls
    // back to the general text of the code.
    std::string description = error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(result));
    auto kind = result == CURLE_OPERATION_TIMEDOUT ? HttpFailure::Kind::timed_out : HttpFailure::Kind::send;
    // A time-out while connecting has its own code, so it leaves connect_failed false.
    bool connect_failed = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                          result == CURLE_COULDNT_RESOLVE_PROXY;
    return std::unexpected(HttpFailure{kind, std::move(description), connect_failed});
  }
  HttpResponse response;
  response.status = static_cast<unsigned>(status);
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

HttpResult HttpClient::send(std::string method, std::string url, std::vector<HttpHeader> headers,
                            std::optional<std::string> body, const SendControl& control) const {
  if (settings_.redirects == RedirectPolicy::none) {
    return send_once(method, url, headers, body, control, settings_.total_timeout, nullptr);
  }
  // Followed by hand so each target is judged; the total time-out bounds the chain.
  const auto end = Clock::now() + settings_.total_timeout;
  for (;;) {
    // Each hop gets what the earlier ones left: after 4 s of a 10 s total, the next has at most 6
    // s. A rest below 1 ms is cut to 0 and ends the chain.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms)
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::timed_out, "total time-out reached while following redirects"});
    std::string target;
    auto answer = send_once(method, url, headers, body, control, left, &target);
    if (!answer || !is_redirect(answer->status) || target.empty()) return answer;
    // A refused target is not a failure; the caller gets the 3xx answer itself.
    if (stop_redirect_to_loopback(target) == RedirectDecision::stop) return answer;
    auto from = parse_url(url);
    auto to = parse_url(target);
    if (!to) return answer;
    // Never from HTTPS down to plain HTTP.
    if (from && from->scheme == "https" && to->scheme != "https") return answer;
    // The headers are this call's own copy and the erased one is not put back, so it stays away
    // even if a later hop returns to the first origin.
    if (!from || !same_origin(*from, *to)) {
      std::erase_if(headers, [](const HttpHeader& h) { return ascii_iequals(h.name, "authorization"); });
    }
    // A POST answered with 302 goes on as a GET without a body, while 307 and 308 repeat the
    // method and body. HEAD stays HEAD.
    if (answer->status != 307 && answer->status != 308 && method != "HEAD") {
      method = "GET";
      body.reset();
    }
    url = std::move(target);
  }
}

RedirectDecision stop_redirect_to_loopback(std::string_view target) {
  auto url = parse_url(target);
  // A target that can't be parsed gives follow here; send parses it again and stops there.
  return url && is_loopback_url(*url) ? RedirectDecision::stop : RedirectDecision::follow;
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(HttpPurpose purpose, HttpRoute route) {
  auto client = std::make_shared<HttpClient>(purpose, route);
  if (!client->valid()) return std::unexpected(std::string("could not create the connection pool"));
  return client;
}

namespace {

std::string_view slot_text(HttpPurpose purpose, HttpRoute route) {
  static constexpr std::array<std::array<std::string_view, 2>, 4> kTexts = {{
      {"account loopback client", "account proxy client"},
      {"public loopback client", "public proxy client"},
      {"media loopback client", "media proxy client"},
      {"update loopback client", "update proxy client"},
  }};
  // The enum values are the indexes, so the rows must keep their order: media_download (2) with
  // default_proxy (1) gives "media proxy client".
  return kTexts[static_cast<std::size_t>(purpose)][static_cast<std::size_t>(route)];
}

// Each slot has its own flag, so building one client doesn't hold up callers of another. The
// pointer is written only inside call_once and needs no lock afterwards.
struct Slot {
  std::once_flag once;
  std::shared_ptr<const HttpClient> client;
};

std::array<Slot, 8>& slots() {
  static std::array<Slot, 8> s;
  return s;
}

}  // namespace

std::shared_ptr<const HttpClient> client_for(HttpPurpose purpose, std::string_view url) {
  auto parsed = parse_url(url);
  // A URL that can't be parsed counts as not loopback and gets the proxy route.
  HttpRoute route = parsed && is_loopback_url(*parsed) ? HttpRoute::loopback_direct : HttpRoute::default_proxy;
  if (debug_enabled()) {
    debug_line("[quillow-http]", "purpose=" + std::string(purpose_name(purpose)) + " origin=" + origin_for_log(url) +
                                     " route=" + std::string(route_name(route)));
  }
  // Two routes for each purpose: update_manifest (3) with default_proxy (1) gives 3 * 2 + 1 = 7,
  // the last of the 8 slots. Another purpose needs a larger array and another row in slot_text.
  auto& slot = slots()[static_cast<std::size_t>(purpose) * 2 + static_cast<std::size_t>(route)];
  std::call_once(slot.once, [&] {
    auto built = build_http_client(purpose, route);
    if (!built) panic(std::string(slot_text(purpose, route)));
    slot.client = std::move(*built);
  });
  return slot.client;
}

HttpRequest::HttpRequest(std::shared_ptr<const HttpClient> client, std::string method, std::string url)
    : client_(std::move(client)), method_(std::move(method)), url_(std::move(url)) {}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  // Appended without a search for the same name, so setting a header twice leaves two entries.
  headers_.push_back({std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::json_body(std::string body) {
  body_ = std::move(body);
  return header("Content-Type", "application/json");
}

bool HttpRequest::bearer(std::string_view token) {
  // A refusal leaves the request unchanged and still sendable without the token, so the caller has
  // to look at the result.
  if (!bearer_allowed(url_)) return false;
  header("Authorization", "Bearer " + std::string(token));
  return true;
}

HttpResult HttpRequest::send(const SendControl& control) const {
  // The client receives copies, so the same request can be sent again.
  return client_->send(method_, url_, headers_, body_, control);
}

HttpRequest new_request(std::shared_ptr<const HttpClient> client, std::string method, std::string url) {
  return HttpRequest(std::move(client), std::move(method), std::move(url));
}

bool bearer_allowed(std::string_view url) {
  auto target = parse_url(url);
  auto base = parse_url(config::service_base_url());
  // If either URL can't be parsed, the token is refused.
  if (!target || !base || !same_origin(*target, *base)) return false;
  if (target->scheme == "https") return true;
  return config::build_settings().developer_build && target->scheme == "http" && is_loopback_url(*target);
}

std::string auth_api_url(std::string_view path) {
  return std::string(config::service_base_url()) + "/api/auth" + std::string(path);
}

std::string service_api_url(std::string_view path) {
  std::string base(config::service_base_url());
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Nothing is put between the two, so the path must bring its own leading "/".
  return base + std::string(path);
}

std::optional<std::uint64_t> announced_length(const HttpResponse& response) {
  const std::string* header = response.header("Content-Length");
  if (!header) return std::nullopt;
  std::string_view text = *header;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number that fits 64 bits: "1024" gives 1024, while "12, 12", "+5"
  // and an overflowing value give nothing, and callers then rely on counting the streamed bytes.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

LimitedAnswer send_limited(const HttpRequest& request, std::uint64_t limit, const BodyProgress& progress,
                           const SendControl& base) {
  LimitedAnswer out;
  std::string body;
  bool keep = false;
  std::optional<std::uint64_t> length;
  // Only stop and deadline come from the base. Because a sink is set below, max_body plays no part
  // and the limit may exceed its default of 2 MiB.
  SendControl control;
  control.stop = base.stop;
  control.deadline = base.deadline;
  control.on_head = [&](const HttpResponse& head) {
    // On a client that follows redirects this runs again for every hop with a body, so keep and
    // length have to describe the current hop.
    keep = head.ok();
    if (!keep) return true;
    length = announced_length(head);
    if (length && *length > limit) {
      out.over_limit = true;
      return false;
    }
    if (progress) progress(0, length);
    return true;
  };
  control.body_sink = [&](std::string_view piece) {
    // Returning true drops the piece but lets the transfer finish, so the status and headers of an
    // error answer still reach the caller.
    if (!keep) return true;
    // The body never exceeds the limit, so the subtraction can't wrap: with a limit of 100 and 90
    // bytes held, 10 more are kept and 11 end the transfer.
    if (piece.size() > limit - body.size()) {
      out.over_limit = true;
      return false;
    }
    body.append(piece);
    if (progress) progress(body.size(), length);
    return true;
  };
  out.answer = request.send(control);
  // A refusal by either callback shows up as a plain write error, which is replaced here by one
  // that names the limit. Otherwise the kept bytes move into the answer, whose own body stayed
  // empty because of the sink.
  if (out.over_limit)
    out.answer = std::unexpected(HttpFailure{HttpFailure::Kind::send, "answer larger than the limit"});
  else if (out.answer) out.answer->body = std::move(body);
  return out;
}

}  // namespace quillow::net
