/*
 * Takes shortcuts from the platform service and works through queued candidate texts. The queue's
 * drain hands the texts of a list to the registry until one succeeds, then goes on to the next
 * list. The queue's mutex guards only its list and flag, so callers can queue more during a slow
 * registration.
 */
#include "screenshot/shortcut_registry.h"

namespace quillow::screenshot {

ShortcutRegistry::ShortcutRegistry(OpenShortcutService open, std::function<void()> on_press)
    : open_(std::move(open)), on_press_(std::move(on_press)) {}

Result<> ShortcutRegistry::register_text(std::string_view text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return std::unexpected(parsed.error());

  std::lock_guard lock(mutex_);
  if (registered_ == *parsed) return {};
  if (!service_) {
    auto opened = open_();
    if (!opened) return std::unexpected(opened.error());
    service_ = std::move(*opened);
  }
  // The callback holds its own copy of the function, so a key press touches no registry member and
  // needs no lock.
  auto on_press = on_press_;
  auto taken = service_->register_shortcut({parsed->keysym, parsed->modifiers}, [on_press](platform::KeyState state) {
    if (state == platform::KeyState::pressed && on_press) on_press();
  });
  if (!taken) return std::unexpected(taken.error());

  const std::optional<Shortcut> previous = registered_;
  registered_ = *parsed;
  // A failure to let the old one go changes nothing for the caller.
  if (previous) (void)service_->unregister_shortcut({previous->keysym, previous->modifiers});
  return {};
}

std::optional<Shortcut> ShortcutRegistry::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

void ShortcutQueue::enqueue(std::vector<std::string> texts) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(texts));
    if (draining_) return;
    draining_ = true;
  }
  // Called after the lock is released, because drain takes the same mutex.
  spawn_([this] { drain(); });
}

void ShortcutQueue::drain() {
  for (;;) {
    std::vector<std::string> texts;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        // Cleared under the lock that saw the queue empty, so a list arriving now starts a new
        // drain and is not stranded.
        draining_ = false;
        return;
      }
      texts = std::move(pending_.front());
      pending_.pop_front();
    }
    for (const auto& text : texts) {
      if (registry_.register_text(text)) break;
    }
  }
}

}  // namespace quillow::screenshot
