#include <shell/page_policy.h>

#include <algorithm>
#include <cctype>

namespace quillow::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Position just after the opening <head ...> tag, or npos.
std::size_t after_head_tag(std::string_view html) {
  const std::string folded = lower(html);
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

std::string with_content_security_policy(std::string_view html) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           std::string(kContentSecurityPolicy) + "\">";
  std::string out(html);
  auto at = after_head_tag(html);
  if (at == std::string::npos) {
    // No head: the parser puts a leading meta into the implied one. Keep a
    // doctype in front so the document stays in standards mode.
    at = 0;
    if (lower(html.substr(0, 9)) == "<!doctype") {
      auto close = html.find('>');
      at = close == std::string_view::npos ? 0 : close + 1;
    }
  }
  out.insert(at, meta);
  return out;
}

std::string append_chromium_flag(std::string_view existing, std::string_view flag) {
  std::string out(existing);
  // Already present as a whole word: leave the user's value alone.
  std::size_t pos = 0;
  while ((pos = out.find(flag, pos)) != std::string::npos) {
    const bool starts = pos == 0 || out[pos - 1] == ' ';
    const std::size_t end = pos + flag.size();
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
  return std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + std::string(record_url);
}

}  // namespace quillow::shell
