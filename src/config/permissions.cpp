#include <config/permissions.h>

#include <algorithm>
#include <array>
#include <string>

namespace quillow::config {

namespace {
// Only what the page uses: events, its own focus, title and cut (on desktops
// without a compositor), and moving the window from a drag region.
constexpr std::array<std::string_view, 7> kCommands = {
    "plugin:event|listen",     "plugin:event|unlisten",   "plugin:window|internal_toggle_maximize",
    "plugin:window|set_focus", "plugin:window|set_title", "plugin:window|start_dragging",
    "plugin:window|set_shape",
};
constexpr std::array<std::string_view, 7> kWindows = {"control-panel", "pet",        "pet-bubble",    "pet-menu",
                                                      "pet-scale",     "screenshot", "screenshot-pin"};
}  // namespace

std::span<const std::string_view> granted_shell_commands() { return kCommands; }
std::span<const std::string_view> granted_windows() { return kWindows; }

bool page_may_invoke(std::string_view window_label, std::string_view invocation) {
  return std::find(kCommands.begin(), kCommands.end(), invocation) != kCommands.end() &&
         std::find(kWindows.begin(), kWindows.end(), window_label) != kWindows.end();
}

std::string refused_shell_command(std::string_view window_label, std::string_view invocation) {
  return std::string(invocation) + " not allowed on window \"" + std::string(window_label) + "\"";
}

}  // namespace quillow::config
