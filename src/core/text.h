#pragma once

#include <string>
#include <string_view>

namespace quillow {

// Removes Unicode white space at both ends (ASCII blanks, NBSP, the U+2000
// block, line and paragraph separators, ideographic space, BOM excluded).
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Control characters (and DEL) become \n, \r, \t or \xNN; backslashes are doubled.
std::string escape_control(std::string_view text);

// For log lines of outside text: C0 and C1 controls, DEL, the line and
// paragraph separators and the bidirectional controls become \n, \r, \t or
// \uXXXX; everything else (backslashes and quotes included) passes as it is,
// so a JSON line stays valid JSON. Malformed UTF-8 bytes become \xNN.
std::string escape_log_controls(std::string_view text);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string html_escape(std::string_view text);

// Cuts a UTF-8 text to at most `max_bytes` without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

// True when nothing is left after `trim`.
bool is_blank(std::string_view text);

// True when every byte is visible ASCII (32 to 126) or a tab.
bool is_visible_ascii(std::string_view text);

}  // namespace quillow
