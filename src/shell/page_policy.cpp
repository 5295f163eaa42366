/*
 * Builds the strings that govern what a page window may load, by plain text scanning with no
 * shared state. The main path starts with a whole HTML document: its inline scripts are hashed,
 * picture URLs are cut down to origins, both go into one policy, and that policy is inserted as a
 * meta tag. The hashes cover the text passed in, so an inline script edited afterwards no longer
 * matches and is blocked. The remaining functions are independent helpers for engine flags, page
 * addresses and renderer names.
 */
#include <shell/page_policy.h>

#include <core/ascii.h>
#include <core/crypto.h>

#include <algorithm>
#include <cctype>

namespace quillow::shell {

namespace {

// Position just after the opening <head ...> tag, or npos.
std::size_t after_head_tag(std::string_view html) {
  // Offsets found in the folded copy are used on the original html, so folding must keep the
  // length.
  const std::string folded = ascii_lower(html);
  std::size_t from = 0;
  while ((from = folded.find("<head", from)) != std::string::npos) {
    const char next = from + 5 < folded.size() ? folded[from + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      auto close = folded.find('>', from);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
    from += 5;  // <header> and the like
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  const std::string folded = ascii_lower(html);
  std::vector<std::string> out;
  std::size_t from = 0;
  while ((from = folded.find("<script", from)) != std::string::npos) {
    const auto tag_end = folded.find('>', from);
    // An unfinished tag or script ends the scan; hashes gathered so far are still returned.
    if (tag_end == std::string::npos) break;
    const auto close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string_view tag(folded.data() + from, tag_end - from);
    // Whitespace must precede src=, so a script with only data-src= still counts as inline.
    const bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                          tag.find("\nsrc=") != std::string_view::npos;
    if (!external) {
      // Cut from the original, not the folded copy, because the hash must cover the exact bytes.
      // For "<script>A()</script>", tag_end is 7 and close is 11, giving the 3 characters "A()".
      const auto body = html.substr(tag_end + 1, close - tag_end - 1);
      std::string source = "'sha256-";
      append_base64(source, sha256(body));
      out.push_back(source + "'");
    }
    from = close + 8;
  }
  return out;
}

std::optional<std::string> https_origin(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || ascii_lower(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  auto rest = url.substr(kScheme.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  // A space or semicolon would end the source or its directive, and a double quote the meta
  // attribute. '@' is refused too, so a URL with user info yields none.
  const bool plain = std::ranges::all_of(authority, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) return std::nullopt;
  return "https://" + ascii_lower(authority);
}

std::string content_security_policy(std::string_view html, const std::vector<std::string>& image_origins) {
  std::string images = "img-src 'self' quillow: quillow-asset: data: blob:";
  std::vector<std::string> seen;
  for (const auto& url : image_origins) {
    auto origin = https_origin(url);
    // Compared after reduction to an origin, so two pictures on one host add a single entry.
    if (!origin || std::ranges::find(seen, *origin) != seen.end()) continue;
    seen.push_back(*origin);
    images += ' ' + *origin;
  }
  std::string scripts = "script-src 'self'";
  for (const auto& hash : inline_script_hashes(html)) scripts += ' ' + hash;
  return "default-src 'self' quillow:; " + images +
         "; media-src 'self' quillow: quillow-asset: blob:; "
         "style-src 'self' 'unsafe-inline'; " +
         scripts + "; font-src 'self' quillow:; connect-src 'self'";
}

std::string with_content_security_policy(std::string_view html, const std::vector<std::string>& image_origins) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy(html, image_origins) + "\">";
  std::string out(html);
  auto at = after_head_tag(html);
  if (at == std::string::npos) {
    // No head: the parser puts a leading meta into the implied one. Keep a
    // doctype in front so the document stays in standards mode.
    at = 0;
    // For "<!DOCTYPE html><p>" the first '>' is at 14, so the meta goes in at 15.
    if (ascii_lower(html.substr(0, 9)) == "<!doctype") {
      auto close = html.find('>');
      at = close == std::string_view::npos ? 0 : close + 1;
    }
  }
  out.insert(at, meta);
  return out;
}

std::string append_chromium_flag(std::string_view existing, std::string_view flag) {
  std::string out(existing);
  // Already present as a whole word, with a value or not: leave the user's
  // value alone.
  const std::string_view name = flag.substr(0, flag.find('='));
  std::size_t pos = 0;
  while ((pos = out.find(name, pos)) != std::string::npos) {
    const bool starts = pos == 0 || out[pos - 1] == ' ';
    const std::size_t end = pos + name.size();
    // A longer flag sharing the prefix is no match: "--foo-bar" does not stop "--foo=1" from being
    // appended.
    const bool ends = end == out.size() || out[end] == ' ' || out[end] == '=';
    if (starts && ends) return out;
    pos = end;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty()) out += ' ';
  out += flag;
  return out;
}

std::optional<std::string> loopback_dev_server(std::string_view url) {
  constexpr std::string_view kPrefixes[] = {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"};
  for (auto prefix : kPrefixes) {
    if (!url.starts_with(prefix)) continue;
    auto rest = url.substr(prefix.size());
    auto end = rest.find('/');
    auto port = rest.substr(0, end);
    if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    if (end != std::string_view::npos && rest.substr(end) != "/") return std::nullopt;
    std::string base(url.substr(0, prefix.size() + port.size()));
    return base + "/";
  }
  return std::nullopt;
}

std::string app_page_url(std::string_view record_url) {
  // The slash is added here, so record_url comes without a leading one.
  return std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + std::string(record_url);
}

bool is_software_gl(std::string_view renderer) {
  const std::string folded = ascii_lower(renderer);
  // Matched as substrings of the folded text, since renderer strings carry extra details; new
  // names must be lower case.
  for (std::string_view name :
       {"llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer", "basic render driver"})
    if (folded.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace quillow::shell
