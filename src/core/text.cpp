/*
 * Cuts, checks and escapes UTF-8 text without locale tables. The trimming, validating and
 * log-escaping functions step through the text with one strict decoder, which returns length 0 for
 * malformed input so that the caller picks the reaction: stop, reject, or escape the byte. The
 * prefix functions just look for continuation bytes and so rely on valid input, while
 * escape_control and html_escape go byte by byte because what they replace is ASCII. Results of
 * type string_view point into the caller's text, which must outlive them.
 */
#include <core/text.h>

#include <cstdint>
#include <fmt/format.h>

namespace quillow {
namespace {

// Decodes the code point at `pos`; returns its length, 0 when malformed.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out) {
  // `pos` must lie inside `s`: the lead byte is read before any length check.
  auto b = static_cast<unsigned char>(s[pos]);
  // The high bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so 3. A stray continuation
  // byte such as 0x80 matches no case and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c >> 6) != 0x2) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest code point for each length; anything below is an overlong form. C0 80 decodes to 0,
  // which is under 0x80, and is refused.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode(text, begin, cp);
    // Malformed bytes count as content, so trimming stops at them.
    if (len == 0 || !is_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) >> 6) == 0x2) --start;
    char32_t cp = 0;
    // The character must end exactly at `end`; stray continuation bytes after a complete character
    // fail this. For C2 A0 the step back lands on C2, the length 2 matches, and the no-break space
    // goes.
    if (decode(text, start, cp) != end - start || !is_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

namespace {
bool is_log_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}
}  // namespace

std::string escape_log_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode(text, pos, cp);
    if (len == 0) {
      // One byte is consumed, so decoding resumes right after it: C3 28 becomes \xc3 followed by
      // "(".
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    if (!is_log_control(cp)) {
      out.append(text, pos, len);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else {
      // The largest code point that gets here is U+2069, so four hex digits are enough.
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
    }
    pos += len;
  }
  return out;
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Plain char may be signed; without this copy bytes from 0x80 up could be negative and pass
    // the `< 0x20` test below.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else out += ch;
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the ampersand of an inserted entity is not
      // escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out; while it is a continuation byte the cut would split a
  // character. "aé" cut to 2 bytes steps back to 1 and gives "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) >> 6) == 0x2) --end;
  return text.substr(0, end);
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Bounds for the second byte alone. The lead bytes E0, ED, F0 and F4 narrow them to shut out
    // overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The maximal valid prefix of a broken sequence becomes one replacement.
    std::size_t j = i + 1;
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (j >= n || byte(j) < min || byte(j) > max) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Reading resumes at the byte that broke the sequence, which may start a character itself:
      // E2 82 41 gives one replacement and then "A".
      out += kReplacement;
      i = j;
    }
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // A lead byte counts as one character and takes its continuation bytes along: one character of
  // "é!" is two bytes.
  while (i < text.size() && count > 0) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --count;
  }
  return text.substr(0, i);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  }
  return true;
}

}  // namespace quillow
