/*
 * Turns shortcut text into an X11 keysym plus modifier bits. The text is cut at each plus sign,
 * and each piece is trimmed, lower-cased and looked up first as a modifier, then as a key. The
 * first piece that fails ends the parse with a message quoting the whole text. The lookup helpers
 * compare exactly, so they rely on the parser having lower-cased the piece.
 */
#include "screenshot/shortcut.h"

#include <core/ascii.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace quillow::screenshot {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Aliases share one bit, so "Ctrl+A" and "CommandOrControl+A" parse to equal shortcuts.
std::optional<std::uint16_t> modifier_bit(std::string_view lowered) {
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 13> kModifiers{{
      {"commandorcontrol", kModControl},
      {"cmdorctrl", kModControl},
      {"commandorctrl", kModControl},
      {"cmdorcontrol", kModControl},
      {"control", kModControl},
      {"ctrl", kModControl},
      {"command", kModSuper},
      {"cmd", kModSuper},
      {"super", kModSuper},
      {"meta", kModSuper},
      {"option", kModAlt},
      {"alt", kModAlt},
      {"shift", kModShift},
  }};
  for (const auto& [name, bit] : kModifiers)
    if (name == lowered) return bit;
  return std::nullopt;
}

std::optional<std::uint32_t> named_key(std::string_view lowered) {
  // clang-format off
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 52> kKeys{{
      {"space", 0x0020},         {"enter", 0xff0d},        {"return", 0xff0d},
      {"tab", 0xff09},           {"escape", 0xff1b},       {"esc", 0xff1b},
      {"backspace", 0xff08},     {"delete", 0xffff},       {"insert", 0xff63},
      {"home", 0xff50},          {"end", 0xff57},          {"pageup", 0xff55},
      {"pagedown", 0xff56},      {"arrowup", 0xff52},      {"arrowdown", 0xff54},
      {"arrowleft", 0xff51},     {"arrowright", 0xff53},   {"up", 0xff52},
      {"down", 0xff54},          {"left", 0xff51},         {"right", 0xff53},
      {"minus", 0x002d},         {"equal", 0x003d},        {"bracketleft", 0x005b},
      {"bracketright", 0x005d},  {"backslash", 0x005c},    {"semicolon", 0x003b},
      {"quote", 0x0027},         {"backquote", 0x0060},    {"comma", 0x002c},
      {"period", 0x002e},        {"slash", 0x002f},        {"intlbackslash", 0x003c},
      {"numpadadd", 0xffab},     {"numpadsubtract", 0xffad}, {"numpadmultiply", 0xffaa},
      {"numpaddivide", 0xffaf},  {"numpaddecimal", 0xffae}, {"numpadenter", 0xff8d},
      {"numpadequal", 0xffbd},   {"printscreen", 0xff61},  {"scrolllock", 0xff14},
      {"pause", 0xff13},         {"contextmenu", 0xff67},  {"plus", 0x002b},
      {"audiovolumeup", 0x1008ff13}, {"audiovolumedown", 0x1008ff11}, {"audiovolumemute", 0x1008ff12},
      {"mediaplaypause", 0x1008ff14}, {"mediatracknext", 0x1008ff17}, {"mediatrackprevious", 0x1008ff16},
      {"mediastop", 0x1008ff15},
  }};
  // clang-format on
  for (const auto& [name, sym] : kKeys)
    if (name == lowered) return sym;
  return std::nullopt;
}

// With at most two digits the value stays below 100 and cannot overflow. A leading zero is
// accepted: "05" gives 5, so "f05" names the same key as "f5".
std::optional<unsigned> small_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Prefixed names are first cut down to their last character, so "keya" becomes "a" and takes the
// same path as a plain letter, giving 0x61. The length checks keep longer names such as "keyab"
// whole, and whatever fits no pattern is left to the table.
std::optional<std::uint32_t> key_symbol(std::string_view lowered) {
  std::string_view k = lowered;
  if (k.size() == 4 && k.starts_with("key") && k[3] >= 'a' && k[3] <= 'z') k.remove_prefix(3);
  if (k.size() == 6 && k.starts_with("digit") && k[5] >= '0' && k[5] <= '9') k.remove_prefix(5);
  if (k.size() == 1 && ((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= '0' && k[0] <= '9')))
    return static_cast<std::uint32_t>(k[0]);  // Latin-1 keysyms equal the lower-case character
  // A lone "f" was already returned as a letter. "f12" gives 0xffbe + 11 = 0xffc9, while "f25"
  // falls through to the table and is not found there.
  if (k.size() >= 2 && k[0] == 'f') {
    if (auto n = small_number(k.substr(1)); n && *n >= 1 && *n <= 24) return 0xffbe + (*n - 1);
  }
  if (k.size() == 7 && k.starts_with("numpad") && k[6] >= '0' && k[6] <= '9')
    return 0xffb0 + static_cast<std::uint32_t>(k[6] - '0');
  return named_key(k);
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid shortcut \"{}\": {}", text, why));
  };
  // Tested apart from the loop so that blank text is reported as an empty shortcut, not as an
  // empty part.
  if (trim_blanks(text).empty()) return fail("empty shortcut");

  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view token =
        trim_blanks(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // One past the end stops the loop after the last piece. Text ending in a plus sign sets start
    // to exactly text.size(), so "Ctrl+" runs once more, finds an empty piece and is refused; the
    // plus key has to be written as "plus".
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (token.empty()) return fail("empty part");
    // Comes before the lookups, so a modifier after the key ("A+Ctrl") and a second key ("A+B")
    // are refused alike.
    if (have_key) return fail("the key must come last");
    std::string name = ascii_lower(token);
    if (auto bit = modifier_bit(name)) {
      // Or-ing makes the order of modifiers and their repetition irrelevant.
      shortcut.modifiers |= *bit;
      continue;
    }
    auto sym = key_symbol(name);
    if (!sym) return fail(fmt::format("unknown key \"{}\"", token));
    shortcut.keysym = *sym;
    have_key = true;
  }
  // Reached when each piece was a modifier, as in "Ctrl+Shift".
  if (!have_key) return fail("no key");
  return shortcut;
}

}  // namespace quillow::screenshot
