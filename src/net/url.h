#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::net {

// A URL as the HTTP client reads it. Host is as the URL serialises it
// (IPv6 hosts keep their brackets).
struct ParsedUrl {
  std::string scheme;                 // lower case
  std::string host;                   // empty when the URL has none
  std::optional<std::uint16_t> port;  // only when it names a non-default port
  std::uint16_t effective_port = 0;   // the named port, or the scheme's default
};

std::optional<ParsedUrl> parse_url(std::string_view text);

// True for "localhost" (any case), 127.0.0.0/8 in dotted decimal and [::1].
bool is_loopback_url(const ParsedUrl& url);

// "scheme://host[:port]" for http(s)/ws(s)/ftp URLs, "null" for an opaque
// origin, "(invalid url)" for a text that does not parse.
std::string origin_for_log(std::string_view text);

// Scheme, host and port all equal (hosts compared without ASCII case).
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

// "%XX" becomes the byte; any other "%" and "+" stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace quillow::net
