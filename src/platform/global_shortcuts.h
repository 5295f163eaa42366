#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quillow::platform {

// A key combination as the X keyboard names it: a keysym and the X modifier
// bits held with it (Shift 0x1, Control 0x4, Mod1 0x8, Mod4 0x40). Lock keys
// (Caps Lock, Num Lock) are not part of it.
struct KeyCombo {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

enum class KeyState { pressed, released };

// Desktop-wide shortcuts: a combination taken here reaches its handler
// whatever window has the focus, with Caps Lock and Num Lock on or off.
// Handlers run on the service's own thread, one at a time; they must return
// quickly and must not call back into the service.
class GlobalShortcuts {
 public:
  using Handler = std::function<void(KeyState)>;
  virtual ~GlobalShortcuts() = default;

  // Fails when the combination's key is not on the keyboard, when another
  // program holds the combination, or when the window system does not
  // answer in time; nothing is taken then.
  virtual std::expected<void, std::string> register_shortcut(KeyCombo combo, Handler handler) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(KeyCombo combo) = 0;
};

// The desktop's shortcut service: key grabs on the X root window of
// `display` (empty: $DISPLAY), on a connection and thread of its own. No
// call waits longer than `round_trip_limit` for the X server.
std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open_global_shortcuts(
    const std::string& display = {}, std::chrono::milliseconds round_trip_limit = std::chrono::seconds(3));

}  // namespace quillow::platform
