/*
 * Tests texts for being blank or plain visible ASCII; an empty text passes both tests.
 */
#include <auth/text_util.h>

#include <core/text.h>

namespace quillow::auth {

bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  }
  return true;
}

}  // namespace quillow::auth
