/*
 * Parses semantic versions, orders them and decides which may be used in file names.
 * `parse_semver` is the strict core and accepts no surrounding blanks; `parse_semver_field` trims
 * first and quotes the text in its error. The two comparisons go through the field form and fail
 * if either side is invalid, so callers must tell an error from a false.
 */
#include <app_updater/semver.h>

#include <algorithm>
#include <charconv>

namespace quillow::app_updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> number(std::string_view part, const char* what) {
  if (part.empty()) return std::unexpected(std::string("empty ") + what + " version number");
  if (!is_digits(part)) return std::unexpected(std::string("unexpected character in ") + what + " version number");
  if (part.size() > 1 && part.front() == '0') {
    return std::unexpected(std::string("invalid leading zero in ") + what + " version number");
  }
  std::uint64_t value = 0;
  // The text is known to be all digits here, so this can fail only by overflow:
  // 18446744073709551615 fits, one more does not.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return std::unexpected(std::string("value of ") + what + " version number exceeds u64::MAX");
  }
  return value;
}

// Splits at dots and checks each part. An empty text, a doubled dot or a dot at the end yields an
// empty part and fails, so "1.0.0-" and "1.0.0-rc..1" are both rejected.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text, bool pre) {
  std::vector<std::string> out;
  const char* what = pre ? "pre-release" : "build metadata";
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    auto ident = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return std::unexpected(std::string("empty identifier segment in ") + what);
    if (!std::all_of(ident.begin(), ident.end(), is_ident_char)) {
      return std::unexpected(std::string("unexpected character in ") + what + " identifier");
    }
    // Applies to all-digit pre-release parts: "01" fails, while "0", "0a" and a build part "01"
    // pass.
    if (pre && ident.size() > 1 && ident.front() == '0' && is_digits(ident)) {
      return std::unexpected(std::string("invalid leading zero in pre-release identifier"));
    }
    out.emplace_back(ident);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Identifier precedence: numbers numerically and below alphanumerics, which
// compare in ASCII order.
std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  // Comparing as text avoids overflow for long numbers. Pre-release numbers have no leading zeros,
  // so the longer one is larger: "9" is below "10" by length, and "10" below "12" by text.
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  }
  // With equal leading parts the shorter list is lower, so "rc" comes before "rc.1".
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0-rc.1 is below 1.0.0. The list comparison
  // alone would say the opposite, since an empty list is the shortest.
  if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_list(pre, o.pre); c != 0) return c;
  // Build metadata breaks the remaining ties, which puts 1.0.0 below 1.0.0+1.
  return compare_list(build, o.build);
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  SemVer v;
  // The build part is cut off first because it may contain dashes: in "1.2.3+a-b" the dash must
  // not start a pre-release.
  auto plus = text.find('+');
  auto core_and_pre = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  auto dash = core_and_pre.find('-');
  auto core = core_and_pre.substr(0, dash);
  if (dash != std::string_view::npos) {
    auto pre = identifiers(core_and_pre.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    // Major and minor must end at a dot, while patch takes the rest. The error names the part that
    // is missing, so "1" complains about the minor number.
    if (i < 2 && dot == std::string_view::npos) {
      return std::unexpected(std::string("unexpected end of input while parsing ") + names[i + 1] + " version number");
    }
    auto part = i < 2 ? core.substr(start, dot - start) : core.substr(start);
    if (i == 2 && part.find('.') != std::string_view::npos) {
      return std::unexpected(std::string("unexpected character '.' after patch version number"));
    }
    auto n = number(part, names[i]);
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    start = dot + 1;
  }
  return v;
}

std::expected<SemVer, std::string> parse_semver_field(std::string_view text) {
  auto trimmed = trim_blanks(text);
  auto v = parse_semver(trimmed);
  if (!v) return std::unexpected("Invalid semver '" + std::string(trimmed) + "': " + v.error());
  return v;
}

std::expected<bool, std::string> version_is_lower(std::string_view a, std::string_view b) {
  auto va = parse_semver_field(a);
  if (!va) return std::unexpected(va.error());
  auto vb = parse_semver_field(b);
  if (!vb) return std::unexpected(vb.error());
  return *va < *vb;
}

std::expected<bool, std::string> release_version_differs(std::string_view running, std::string_view release) {
  auto va = parse_semver_field(running);
  if (!va) return std::unexpected(va.error());
  auto vb = parse_semver_field(release);
  if (!vb) return std::unexpected(vb.error());
  return !(*va == *vb);
}

// Works on the untrimmed text, so a version with blanks around it is refused. The allowed
// characters leave out path separators, and the parse rules out names such as ".." that consist of
// allowed characters.
bool is_file_name_safe_version(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!is_ident_char(c) && c != '.' && c != '+') return false;
  }
  return parse_semver(text).has_value();
}

}  // namespace quillow::app_updater
