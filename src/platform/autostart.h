#pragma once

#include <expected>
#include <string>

namespace quillow::platform {

// Turns the current user's start-at-login entry for this program on or off.
// Turning off an entry that does not exist succeeds. The entry is not read
// back: callers keep the truth. Linux: an XDG autostart file in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
std::expected<void, std::string> set_start_at_login(bool enabled);

}  // namespace quillow::platform
