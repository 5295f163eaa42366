/*
 * Splits URL text into scheme, host and ports with libcurl's URL parser, and answers questions
 * that rest on those pieces. is_loopback_url and same_origin take the ParsedUrl that parse_url
 * fills in, and same_origin leans on its lower-case scheme and effective port, while
 * origin_for_log parses the text itself. percent_decode works on plain text and needs no parse.
 * Nothing is kept between calls.
 */
#include <net/url.h>

#include <core/ascii.h>

#include <curl/curl.h>

#include <arpa/inet.h>

#include <charconv>
#include <memory>

namespace quillow::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// None stands for a failed lookup as well as for a part the URL lacks. libcurl allocates the text,
// so it has to go back through curl_free once copied.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, PartDeleter> owned(raw);
  return std::string(raw);
}

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// "scheme:" without "//" (data:, mailto:, javascript:): a URL whose origin is opaque.
bool is_opaque_form(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return text.substr(colon + 1, 2) != "//";
}

bool hex_digit(char c, int& value) {
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  else return false;
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string owned(text);
  // The flag lets schemes that libcurl cannot fetch parse too, so callers can judge them by
  // scheme.
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedUrl url;
  url.scheme = ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  url.host = part(u.get(), CURLUPART_HOST).value_or("");
  // For https with :443 named, port stays empty and effective_port is 443; with :8443 both are
  // 8443.
  if (auto named = part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(named->data(), named->data() + named->size(), value);
    if (ec == std::errc() && value <= 65535) url.port = static_cast<std::uint16_t>(value);
  }
  if (auto effective = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(effective->data(), effective->data() + effective->size(), value);
    if (ec == std::errc() && value <= 65535) url.effective_port = static_cast<std::uint16_t>(value);
  }
  return url;
}

bool is_loopback_url(const ParsedUrl& url) {
  if (url.host.empty()) return false;
  std::string host = ascii_lower(url.host);
  if (host == "localhost") return true;
  // inet_pton takes no brackets, so [::1] has to become ::1 first.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

std::string origin_for_log(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return is_opaque_form(text) ? "null" : "(invalid url)";
  if (!has_tuple_origin(url->scheme) || url->host.empty()) return "null";
  // Only scheme, host and port go out, so user names, paths and queries stay out of the log.
  std::string out = url->scheme + "://" + ascii_lower(url->host);
  if (url->port) out += ":" + std::to_string(*url->port);
  return out;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  // An empty host matches nothing, so two URLs without a host are never of one origin.
  return a.scheme == b.scheme && ascii_iequals(a.host, b.host) && a.effective_port == b.effective_port &&
         !a.host.empty();
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi = 0, lo = 0;
    // %2F gives 2 * 16 + 15 = 47, the slash. Decoded bytes are not looked at again, so %2541
    // becomes %41 and not A.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1], hi) && hex_digit(text[i + 2], lo)) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quillow::net
