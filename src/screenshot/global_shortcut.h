#pragma once

#include "screenshot/shortcut_registry.h"

#include <core/app.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::screenshot {

inline constexpr std::string_view kDefaultScreenshotShortcut = "CommandOrControl+Shift+S";

struct ShortcutHooks {
  // Starts a screenshot session; a failure is printed as "screenshot: " and its text.
  std::function<Result<>(App&)> start_screenshot;
  // Opens the shortcut service; empty: the desktop's.
  OpenShortcutService open_service;
};

// Sets up the application's screenshot shortcut, none registered yet. A
// press is handed to the main thread, which starts the screenshot on a task
// and returns at once. A second call keeps the first setup.
void install_screenshot_shortcut(App& app, ShortcutHooks hooks);

// Registers `text` as the screenshot shortcut (ShortcutRegistry). Waits for
// the window system, each round trip bounded: not for the main thread.
Result<> register_screenshot_shortcut(App& app, std::string_view text);

// Queues the registration of the first of `texts` that registers; returns at
// once and drops the outcome. Queued lists run one at a time, in order.
void register_screenshot_shortcut_later(App& app, std::vector<std::string> texts);

std::optional<Shortcut> registered_screenshot_shortcut(App& app);

}  // namespace quillow::screenshot
