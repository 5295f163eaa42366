#include "screenshot/session.h"

namespace quillow::screenshot {

std::optional<std::uint64_t> ScreenshotState::try_open() {
  if (open_.exchange(true)) return std::nullopt;
  return counter_.fetch_add(1) + 1;
}

void ScreenshotState::close() { open_.store(false); }

void ScreenshotState::store_pending(std::uint64_t session, ScreenshotPayload payload) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(payload);
  pending_session_ = session;
}

std::optional<ScreenshotPayload> ScreenshotState::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

std::optional<ScreenshotPayload> ScreenshotState::take_pending(std::uint64_t session) {
  std::lock_guard lock(pending_mutex_);
  if (pending_session_ != session) return std::nullopt;
  return std::exchange(pending_, std::nullopt);
}

void ScreenshotState::store_pinned(ScreenshotPayload payload) {
  std::lock_guard lock(pinned_mutex_);
  pinned_ = std::move(payload);
}

std::optional<ScreenshotPayload> ScreenshotState::pinned() const {
  std::lock_guard lock(pinned_mutex_);
  return pinned_;
}

std::optional<ScreenshotPayload> ScreenshotState::take_pinned() {
  std::lock_guard lock(pinned_mutex_);
  return std::exchange(pinned_, std::nullopt);
}

}  // namespace quillow::screenshot
