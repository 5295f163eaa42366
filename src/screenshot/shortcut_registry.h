#pragma once

#include "screenshot/shortcut.h"

#include <platform/global_shortcuts.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::screenshot {

using OpenShortcutService = std::function<Result<std::unique_ptr<platform::GlobalShortcuts>>()>;

// The one registered screenshot shortcut. A new shortcut is taken before the
// old one is released, so a change that fails leaves the old one working.
// The service is opened on first use and again after a failed opening.
class ShortcutRegistry {
 public:
  // `on_press` runs on the service's thread for each press of the shortcut.
  ShortcutRegistry(OpenShortcutService open, std::function<void()> on_press);

  // Blocks for the service's round trips (each bounded): not for the main
  // thread. The same combination again succeeds and changes nothing.
  Result<> register_text(std::string_view text);
  std::optional<Shortcut> registered() const;

 private:
  OpenShortcutService open_;
  std::function<void()> on_press_;
  // Held for the whole change, service round trips included, so changes
  // happen one at a time.
  mutable std::mutex mutex_;
  std::unique_ptr<platform::GlobalShortcuts> service_;
  std::optional<Shortcut> registered_;
};

// Runs lists of shortcut texts one list at a time, in the order they were
// queued, each on the application's runtime: the first text of a list that
// registers wins, and the outcomes are dropped. For callers on the main
// thread, which must not wait for the window system.
class ShortcutQueue {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  ShortcutQueue(ShortcutRegistry& registry, Spawn spawn) : registry_(registry), spawn_(std::move(spawn)) {}

  void enqueue(std::vector<std::string> texts);

 private:
  void drain();

  ShortcutRegistry& registry_;
  Spawn spawn_;
  std::mutex mutex_;
  std::deque<std::vector<std::string>> pending_;
  bool draining_ = false;
};

}  // namespace quillow::screenshot
