/*
 * Talks to a web engine's debugging port: an HTTP request lists the targets, and a hand-written
 * websocket client carries JSON commands to one of them. `connect` performs the HTTP upgrade and
 * hands over a session only when the accept key matches. After that, `call` sends a masked frame
 * and reads whole messages until the answer with its id arrives, setting protocol events aside on
 * the way. Every socket operation goes through `Impl::run`, which turns asynchronous calls into
 * blocking ones with a time limit. Bytes read beyond what was asked for stay in `incoming` for the
 * next read.
 */
#include <support/cdp_client.h>

#include <support/base64.h>

#include <httplib.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <optional>
#include <random>

namespace quillow::testing {

namespace {

// Bounds the memory of a long session: once this many events are held, `call` drops the oldest for
// each new one.
constexpr std::size_t kKeptEvents = 2000;

struct WsUrl {
  std::string host, port, path;
};

// Splits the address without decoding it. After the scheme, `localhost:9222/page/7` gives host
// `localhost`, port `9222` and path `/page/7`. The port is required; a missing path becomes `/`,
// since the request line needs one.
std::optional<WsUrl> parse_ws_url(const std::string& url) {
  const std::string prefix = "ws://";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto rest = url.substr(prefix.size());
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return WsUrl{authority.substr(0, colon), authority.substr(colon + 1),
               slash == std::string::npos ? "/" : rest.substr(slash)};
}

}  // namespace

// Appends the fixed suffix of the websocket standard to the key's Base64 text, not to its decoded
// bytes. The 20-byte SHA-1 digest then becomes 28 characters of Base64.
std::string websocket_accept_for(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base64(digest, sizeof digest);
}

std::expected<std::vector<CdpTarget>, std::string> list_targets(int port, milliseconds timeout) {
  httplib::Client client("127.0.0.1", port);
  // The client takes seconds and microseconds: 2500 ms becomes 2 and 500000. Connecting and
  // reading each get the full time-out.
  const auto secs = timeout.count() / 1000, usecs = (timeout.count() % 1000) * 1000;
  client.set_connection_timeout(secs, usecs);
  client.set_read_timeout(secs, usecs);
  auto res = client.Get("/json");
  if (!res) return std::unexpected("GET /json failed: " + httplib::to_string(res.error()));
  if (res->status != 200) return std::unexpected("GET /json answered " + std::to_string(res->status));
  // With exceptions turned off, malformed JSON gives a discarded value. That is not an array
  // either, so the next check covers both cases.
  Json list = Json::parse(res->body, nullptr, false);
  if (!list.is_array()) return std::unexpected(std::string("GET /json did not answer a list"));
  std::vector<CdpTarget> out;
  for (const auto& t : list) {
    // A field the target lacks becomes an empty string, so one incomplete entry does not fail the
    // list.
    out.push_back({t.value("id", ""), t.value("type", ""), t.value("url", ""), t.value("title", ""),
                   t.value("webSocketDebuggerUrl", "")});
  }
  return out;
}

// The connection's state, used by one blocking operation at a time. `io` is declared before
// `socket`, which is built on it and must be destroyed first.
struct CdpSession::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  asio::streambuf incoming;
  int next_id = 1;
  std::vector<Json> events;
  std::mt19937 random{std::random_device{}()};

  // Runs one asynchronous operation to completion or time-out.
  template <class Start>
  std::error_code run(Start&& start, milliseconds timeout) {
    // Stays empty until the completion handler has run, which is how a time-out is told from an
    // operation that finished with or without an error.
    std::optional<std::error_code> result;
    start([&](std::error_code ec, std::size_t) { result = ec; });
    // A context that ran out of work stays stopped, and `run_for` would return at once without
    // this.
    io.restart();
    io.run_for(timeout);
    if (!result) {
      // The handler refers to the local `result`, and the operation to the caller's buffers.
      // Cancelling and then running the context until it is idle lets the handler finish before
      // any of them goes away.
      socket.cancel();
      io.restart();
      io.run();
      return asio::error::timed_out;
    }
    return *result;
  }

  // `asio::buffer` only points at `bytes`; that is enough because `run` does not return before the
  // operation has ended.
  std::error_code write_all(const std::string& bytes, milliseconds timeout) {
    return run([&](auto handler) { asio::async_write(socket, asio::buffer(bytes), handler); }, timeout);
  }

  // Makes `count` bytes available in `incoming`.
  std::error_code fill(std::size_t count, milliseconds timeout) {
    // An earlier read may already have brought in these bytes, and waiting for more could then
    // block for data the peer has no reason to send.
    if (incoming.size() >= count) return {};
    return run(
        [&](auto handler) {
          asio::async_read(socket, incoming, asio::transfer_at_least(count - incoming.size()), handler);
        },
        timeout);
  }

  // Needs a successful `fill(count)` first: it copies from the front of the buffer without
  // checking how much is there.
  std::string take(std::size_t count) {
    std::string out(static_cast<const char*>(incoming.data().data()), count);
    incoming.consume(count);
    return out;
  }

  std::error_code send_frame(unsigned opcode, const std::string& payload, milliseconds timeout) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);  // FIN: never fragmented
    const std::size_t n = payload.size();
    // The length takes the shortest of three forms, with the mask bit set in its first byte. A
    // payload of 5 bytes gives 0x85; 300 gives 0xFE 0x01 0x2C; above 65535, 0xFF is followed by
    // eight bytes, highest first.
    if (n < 126) {
      frame += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>((n >> 8) & 0xFF);
      frame += static_cast<char>(n & 0xFF);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8)
        frame += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
    }
    // Client frames are always masked.
    std::array<unsigned char, 4> mask{};
    for (auto& b : mask) b = static_cast<unsigned char>(random() & 0xFF);
    frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    // The four mask bytes repeat over the payload; the receiver undoes this with the same XOR.
    for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return write_all(frame, timeout);
  }

  // One whole text message; answers pings and joins continuation frames.
  std::expected<std::string, std::string> read_message(std::chrono::steady_clock::time_point deadline) {
    // Collects fragments across loop turns. A ping or pong between two fragments leaves it
    // untouched.
    std::string message;
    for (;;) {
      auto left = [&] {
        auto d = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        // All reads of one message share the deadline. Once it has passed, one millisecond
        // remains, so the duration given to `run` stays positive.
        return std::max(d, milliseconds(1));
      };
      if (auto ec = fill(2, left())) return std::unexpected("websocket read: " + ec.message());
      const auto head = take(2);
      const bool fin = (static_cast<unsigned char>(head[0]) & 0x80) != 0;
      const unsigned opcode = static_cast<unsigned char>(head[0]) & 0x0F;
      const bool masked = (static_cast<unsigned char>(head[1]) & 0x80) != 0;
      std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7F;
      // 126 and 127 are markers, not lengths: the real length follows in two or eight bytes.
      if (length == 126 || length == 127) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (auto ec = fill(bytes, left())) return std::unexpected("websocket read: " + ec.message());
        const auto ext = take(bytes);
        length = 0;
        // Highest byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
        for (char c : ext) length = (length << 8) | static_cast<unsigned char>(c);
      }
      std::array<unsigned char, 4> mask{};
      if (masked) {
        if (auto ec = fill(4, left())) return std::unexpected("websocket read: " + ec.message());
        const auto m = take(4);
        std::copy(m.begin(), m.end(), mask.begin());
      }
      if (auto ec = fill(length, left())) return std::unexpected("websocket read: " + ec.message());
      std::string payload = take(length);
      if (masked) {
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      // Opcodes are looked at only after the payload has been taken, so that the buffer stands at
      // the next frame header whichever branch follows.
      if (opcode == 0x8) return std::unexpected(std::string("websocket closed by the page"));
      if (opcode == 0x9) {
        // A pong has to carry the ping's own payload back.
        if (auto ec = send_frame(0xA, payload, left())) return std::unexpected("websocket pong: " + ec.message());
        continue;
      }
      if (opcode == 0xA) continue;
      // Text, binary and continuation frames are all appended alike; only the FIN bit decides when
      // the message is complete.
      message += payload;
      if (fin) return message;
    }
  }
};

CdpSession::CdpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations are defaulted here rather than in the header because `unique_ptr` needs the
// complete `Impl` to destroy one.
CdpSession::CdpSession(CdpSession&&) noexcept = default;
CdpSession& CdpSession::operator=(CdpSession&&) noexcept = default;
// A moved-from session has no `Impl`. The socket is closed without a websocket close frame, and an
// error from closing is dropped.
CdpSession::~CdpSession() {
  if (impl_) {
    std::error_code ec;
    impl_->socket.close(ec);
  }
}

// Connecting, writing the request and reading the reply each get the full `timeout`. A failure at
// any step destroys `impl` and the socket with it.
std::expected<CdpSession, std::string> CdpSession::connect(const std::string& websocket_url, milliseconds timeout) {
  auto url = parse_ws_url(websocket_url);
  if (!url) return std::unexpected("not a ws:// address: " + websocket_url);
  auto impl = std::make_unique<Impl>();

  asio::ip::tcp::resolver resolver(impl->io);
  std::error_code ec;
  auto endpoints = resolver.resolve(url->host, url->port, ec);
  if (ec) return std::unexpected("resolve " + url->host + ": " + ec.message());
  ec = impl->run(
      [&](auto handler) {
        // Connecting completes with an endpoint instead of a byte count, so the lambda passes zero
        // to fit the handler that `run` supplies.
        asio::async_connect(impl->socket, endpoints,
                            [handler](std::error_code e, const auto&) mutable { handler(e, 0); });
      },
      timeout);
  if (ec) return std::unexpected("connect " + websocket_url + ": " + ec.message());

  // The handshake key is 16 random bytes, 24 characters in Base64.
  std::array<unsigned char, 16> nonce{};
  for (auto& b : nonce) b = static_cast<unsigned char>(impl->random() & 0xFF);
  const std::string key = base64(nonce.data(), nonce.size());
  const std::string request = "GET " + url->path + " HTTP/1.1\r\nHost: " + url->host + ":" + url->port +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if ((ec = impl->write_all(request, timeout))) return std::unexpected("handshake write: " + ec.message());
  ec = impl->run([&](auto handler) { asio::async_read_until(impl->socket, impl->incoming, "\r\n\r\n", handler); },
                 timeout);
  if (ec) return std::unexpected("handshake read: " + ec.message());

  const std::string all(static_cast<const char*>(impl->incoming.data().data()), impl->incoming.size());
  // Moves past the blank line. The read may have gone further, so only the header is consumed and
  // any first frame bytes stay in `incoming` for `read_message`.
  const auto end = all.find("\r\n\r\n") + 4;
  const std::string head = all.substr(0, end);
  impl->incoming.consume(end);
  if (!head.starts_with("HTTP/1.1 101"))
    return std::unexpected("handshake refused: " + head.substr(0, head.find('\r')));
  // Header names ignore case, but the Base64 value does not. Lowering keeps every offset, so the
  // name is searched in `lowered` and the value is cut from `head`; 21 is the length of the name
  // with its colon.
  std::string lowered = head;
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lowered.find("sec-websocket-accept:");
  if (at == std::string::npos) return std::unexpected(std::string("handshake without Sec-WebSocket-Accept"));
  auto value_start = head.find_first_not_of(' ', at + 21);
  auto value = head.substr(value_start, head.find('\r', value_start) - value_start);
  if (value != websocket_accept_for(key)) return std::unexpected(std::string("handshake with a wrong accept key"));
  return CdpSession(std::move(impl));
}

std::expected<Json, std::string> CdpSession::call(const std::string& method, const Json& params, milliseconds timeout) {
  // Ids start at 1 and are not reused, so a late answer to a call that timed out cannot be taken
  // for this one's.
  const int id = impl_->next_id++;
  const Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (auto ec = impl_->send_frame(0x1, message.dump(), timeout))
    return std::unexpected("websocket send: " + ec.message());
  // The deadline starts after the send, which had a time-out of its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto text = impl_->read_message(deadline);
    if (!text) return std::unexpected(text.error());
    // Text that is not JSON gives a discarded value; it is no object, so both tests below pass
    // over it and the wait goes on.
    Json answer = Json::parse(*text, nullptr, false);
    if (answer.is_object() && answer.contains("method") && !answer.contains("id")) {
      if (impl_->events.size() == kKeptEvents) impl_->events.erase(impl_->events.begin());
      impl_->events.push_back(std::move(answer));
      continue;
    }
    // Answers to other calls are skipped.
    if (!answer.is_object() || answer.value("id", -1) != id) continue;
    if (answer.contains("error")) return std::unexpected("protocol error: " + answer["error"].dump());
    return answer.value("result", Json::object());
  }
}

const std::vector<Json>& CdpSession::events() const { return impl_->events; }

// Transport and protocol errors from `call` pass through unchanged. A script exception arrives
// inside a successful answer and is turned into an error here.
std::expected<Json, std::string> CdpSession::evaluate(const std::string& expression, milliseconds timeout) {
  auto result =
      call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, timeout);
  if (!result) return result;
  // The thrown value is preferred: a thrown string comes back bare, another value as JSON text, so
  // 3 gives "3". Next comes the description, as for Error objects, and last the general text.
  if (result->contains("exceptionDetails")) {
    const auto& details = (*result)["exceptionDetails"];
    if (details.contains("exception")) {
      const auto& ex = details["exception"];
      if (ex.contains("value"))
        return std::unexpected(ex["value"].is_string() ? ex["value"].get<std::string>() : ex["value"].dump());
      if (ex.contains("description")) return std::unexpected(ex["description"].get<std::string>());
    }
    return std::unexpected(details.value("text", std::string("exception")));
  }
  const auto& value = (*result)["result"];
  // An `undefined` result carries no value and comes back as null, just like a real null.
  return value.contains("value") ? value["value"] : Json(nullptr);
}

}  // namespace quillow::testing
