#pragma once

#include <core/text.h>

#include <string>
#include <string_view>

namespace quillow::auth {

// Shared with the rest of the program (core/text.h).
using ::quillow::first_chars;
using ::quillow::utf8_lossy;

// Trims ASCII and Unicode white space at both ends; true when nothing is left.
bool is_blank(std::string_view text);

// True when every byte is visible ASCII (32 to 126) or a tab.
bool is_visible_ascii(std::string_view text);

}  // namespace quillow::auth
