/*
 * Pins down the grammar of shortcut text: modifier names and one key joined by plus signs, turned
 * into a keysym and a set of modifier bits. One table lists accepted spellings with their exact
 * result, another lists forms that must be refused with a message. Equality of parsed shortcuts
 * matters beyond this parser, because it decides whether two texts mean the same combination.
 */
#include <screenshot/shortcut.h>

#include <gtest/gtest.h>

#include <string>

namespace quillow::screenshot {
namespace {

// The keysym is the X11 value. Printable keys use their character code, and letters are given in
// lower case even when Shift is held, since Shift is carried in the modifiers.
struct Accepted {
  std::string text;
  std::uint32_t keysym;
  std::uint16_t modifiers;
};

TEST(ScreenshotShortcut, ParsesEveryAcceptedName) {
  // Function keys count up from F1 at 0xffbe, so F12 is 0xffbe + 11 = 0xffc9 and F24 is 0xffbe +
  // 23 = 0xffd5. Numpad digits count from 0xffb0. A key needs no modifier, as the F9 row shows.
  const Accepted cases[] = {
      {"CommandOrControl+Shift+S", 's', kModControl | kModShift},
      {"CmdOrCtrl+Shift+S", 's', kModControl | kModShift},
      {"Control+Shift+S", 's', kModControl | kModShift},
      {"Ctrl+S", 's', kModControl},
      {"Command+S", 's', kModSuper},
      {"Cmd+S", 's', kModSuper},
      {"Super+S", 's', kModSuper},
      {"Option+S", 's', kModAlt},
      {"Alt+S", 's', kModAlt},
      {"Command+Control+Option+Shift+Z", 'z', kModSuper | kModControl | kModAlt | kModShift},
      {"Control+5", '5', kModControl},
      {"Control+KeyA", 'a', kModControl},
      {"Control+Digit0", '0', kModControl},
      {"Control+F1", 0xffbe, kModControl},
      {"Control+F12", 0xffc9, kModControl},
      {"Control+F24", 0xffd5, kModControl},
      {"Control+Space", 0x20, kModControl},
      {"Option+ArrowUp", 0xff52, kModAlt},
      {"Option+ArrowDown", 0xff54, kModAlt},
      {"Option+ArrowLeft", 0xff51, kModAlt},
      {"Option+ArrowRight", 0xff53, kModAlt},
      {"Control+Enter", 0xff0d, kModControl},
      {"Control+Tab", 0xff09, kModControl},
      {"Control+Backspace", 0xff08, kModControl},
      {"Control+Delete", 0xffff, kModControl},
      {"Control+Home", 0xff50, kModControl},
      {"Control+End", 0xff57, kModControl},
      {"Control+PageUp", 0xff55, kModControl},
      {"Control+PageDown", 0xff56, kModControl},
      {"Control+Minus", '-', kModControl},
      {"Control+Equal", '=', kModControl},
      {"Control+BracketLeft", '[', kModControl},
      {"Control+Slash", '/', kModControl},
      {"Control+Numpad7", 0xffb7, kModControl},
      {"Control+NumpadAdd", 0xffab, kModControl},
      {"Control+PrintScreen", 0xff61, kModControl},
      {"F9", 0xffc6, 0},
      // Letter case and blanks around names do not matter.
      {"commandorcontrol+shift+s", 's', kModControl | kModShift},
      {" Ctrl + Shift + s ", 's', kModControl | kModShift},
      // A repeated modifier names the same combination.
      {"Ctrl+Control+S", 's', kModControl},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
  }
}

TEST(ScreenshotShortcut, CommandOrControlIsTheSameCombinationAsControl) {
  EXPECT_EQ(parse_shortcut("CommandOrControl+Shift+S"), parse_shortcut("Control+Shift+S"));
  // Command alone maps to Super, so it stays distinct from Control; CommandOrControl is the name
  // that resolves to Control.
  EXPECT_NE(parse_shortcut("Command+Shift+S"), parse_shortcut("Control+Shift+S"));
}

TEST(ScreenshotShortcut, RefusesBadForms) {
  // The key must be present, single and last, so "Ctrl+Shift", "Ctrl+S+T" and "S+Ctrl" fail. F
  // numbers run from 1 to 24, and a prefix such as "Key" or "Digit" needs exactly one character
  // after it. Spaces around names are accepted, yet a trailing newline is not.
  const char* cases[] = {
      "",           "   ",        "Ctrl+",       "+S",      "Ctrl++S",  "Ctrl+Shift", "Shift",
      "Ctrl+S+T",   "S+Ctrl",     "Ctrl+Foo",    "Ctrl+F0", "Ctrl+F25", "Ctrl+F100",  "Ctrl+Key",
      "Ctrl+KeySS", "Ctrl+Digit", "Ctrl+Numpad", "Hyper+S", "Ctrl+Ä",   "Ctrl+S\n",   "Ctrl-S",
  };
  for (const char* text : cases) {
    auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed.has_value()) << '"' << text << '"';
    EXPECT_TRUE(parsed.error().starts_with("invalid shortcut")) << parsed.error();
  }
}

}  // namespace
}  // namespace quillow::screenshot
