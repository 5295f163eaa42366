#pragma once

#include <string>
#include <string_view>

namespace quillow::auth {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

// Trims ASCII and Unicode white space at both ends; true when nothing is left.
bool is_blank(std::string_view text);

// True when every byte is visible ASCII (32 to 126) or a tab.
bool is_visible_ascii(std::string_view text);

}  // namespace quillow::auth
