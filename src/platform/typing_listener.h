#pragma once

#include <expected>
#include <functional>
#include <string>

namespace quillow::platform {

// What the desktop-wide input listener reports. Only the kind of an event
// leaves the listener: never a key code, a character or a position.
enum class InputEvent { key_down, key_up, button_down, button_up, mouse_move, wheel };

// Listens to the whole desktop's input on the calling thread and calls
// `on_event` there for each event, until the process ends. Returns only on
// failure, with a description naming what could not be set up and the
// system's error. Linux: XInput2 raw key events on the root window.
std::expected<void, std::string> run_input_listener(const std::function<void(InputEvent)>& on_event);

}  // namespace quillow::platform
