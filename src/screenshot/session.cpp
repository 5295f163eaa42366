/*
 * Keeps the one open session, its phase and watchdog, and the pending and pinned images. A session
 * starts with try_open, moves on through set_phase and ends in one of the close methods; callers
 * pass its number back so that late calls cannot touch a newer one. Session data, pending capture
 * and pinned image each have their own mutex, and no method holds two at once. Watchdog cancels
 * are moved out under the lock and run after it is released.
 */
#include "screenshot/session.h"

namespace quillow::screenshot {

std::optional<std::uint64_t> ScreenshotState::try_open() {
  std::lock_guard lock(session_mutex_);
  if (open_) return std::nullopt;
  open_ = true;
  phase_ = SessionPhase::capturing;
  // Incremented before it is returned, so the first session is number 1 and 0 stays free for "none
  // yet".
  return ++counter_;
}

// Call with `session_mutex_` held and run the returned function after unlocking. The exchange
// empties the slot, so one cancel is not handed out twice. The counter and the phase keep their
// values; only `open_` tells that the session is over.
std::function<void()> ScreenshotState::end_locked() {
  open_ = false;
  return std::exchange(cancel_watchdog_, nullptr);
}

void ScreenshotState::close() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(session_mutex_);
    cancel = end_locked();
  }
  // Outside the lock: a cancel may run the watchdog's handler.
  if (cancel) cancel();
}

bool ScreenshotState::close(std::uint64_t session) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(session_mutex_);
    // The counter outlives a session, so the number alone is not enough: closing session 3 twice
    // returns true, then false.
    if (!open_ || counter_ != session) return false;
    cancel = end_locked();
  }
  if (cancel) cancel();
  return true;
}

bool ScreenshotState::close_unless_shown(std::uint64_t session) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(session_mutex_);
    // Phase and number are tested under the same lock that ends the session, so set_phase cannot
    // slip `shown` in between.
    if (!open_ || counter_ != session || phase_ == SessionPhase::shown) return false;
    cancel = end_locked();
  }
  if (cancel) cancel();
  return true;
}

bool ScreenshotState::is_open() const {
  std::lock_guard lock(session_mutex_);
  return open_;
}

std::uint64_t ScreenshotState::current() const {
  std::lock_guard lock(session_mutex_);
  // Still names the last session after it has closed; finish_screenshot compares it with its own
  // number to notice a newer one.
  return counter_;
}

std::optional<SessionPhase> ScreenshotState::phase() const {
  std::lock_guard lock(session_mutex_);
  if (!open_) return std::nullopt;
  return phase_;
}

void ScreenshotState::set_phase(std::uint64_t session, SessionPhase phase) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(session_mutex_);
    if (!open_ || counter_ != session) return;
    phase_ = phase;
    // Once the editor is shown there is no wait left to limit, so the watchdog is released though
    // the session stays open.
    if (phase == SessionPhase::shown) cancel = std::exchange(cancel_watchdog_, nullptr);
  }
  if (cancel) cancel();
}

void ScreenshotState::set_watchdog_cancel(std::uint64_t session, std::function<void()> cancel) {
  {
    std::lock_guard lock(session_mutex_);
    // The session may have been shown or closed before its cancel arrived. Storing the cancel then
    // would leave the watchdog running, so it is run at once below.
    if (open_ && counter_ == session && phase_ != SessionPhase::shown) {
      cancel_watchdog_ = std::move(cancel);
      return;
    }
  }
  // Ended or shown already.
  if (cancel) cancel();
}

void ScreenshotState::store_pending(std::uint64_t session, ScreenshotPayload payload) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(payload);
  pending_session_ = session;
}

std::optional<ScreenshotPayload> ScreenshotState::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

bool ScreenshotState::has_pending(std::uint64_t session) const {
  std::lock_guard lock(pending_mutex_);
  // The number stays behind after a take, so the payload itself must be tested too.
  return pending_ && pending_session_ == session;
}

std::optional<ScreenshotPayload> ScreenshotState::take_pending(std::uint64_t session) {
  std::lock_guard lock(pending_mutex_);
  if (pending_session_ != session) return std::nullopt;
  // Empties the slot under the lock, so of two callers with the same number only one gets the
  // capture.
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
  // Clears the slot as it reads, so a later pinned() finds nothing until the next store_pinned.
  return std::exchange(pinned_, std::nullopt);
}

}  // namespace quillow::screenshot
