#pragma once

#include <core/result.h>

#include <cstdint>
#include <string_view>

namespace quillow::screenshot {

// X11 modifier bits of a key grab.
inline constexpr std::uint16_t kModShift = 0x0001;
inline constexpr std::uint16_t kModControl = 0x0004;
inline constexpr std::uint16_t kModAlt = 0x0008;    // Mod1
inline constexpr std::uint16_t kModSuper = 0x0040;  // Mod4

// A parsed global shortcut: an X11 keysym and the modifier bits held with it.
// Two texts naming the same combination compare equal.
struct Shortcut {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Parses "Modifier+...+Key". Modifier and key names are matched without
// regard to letter case; blanks around each name are ignored.
//   modifiers: CommandOrControl, CmdOrCtrl (Control here), Control, Ctrl,
//              Command, Cmd, Super, Meta, Option, Alt, Shift
//   keys: A-Z, 0-9 (also as KeyA, Digit0), F1-F24, Space, Enter, Tab,
//         Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
//         ArrowUp/Down/Left/Right, punctuation by name, Numpad0-9 and the
//         numpad operators, PrintScreen, ScrollLock, Pause, ContextMenu.
Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace quillow::screenshot
