#pragma once

#include "screenshot/payload.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quillow::screenshot {

// The screenshot session flag and the two payload slots. Each session that
// opens gets a new number; its capture is stored under that number, so a
// late finish of an earlier session leaves a newer capture alone.
class ScreenshotState {
 public:
  // Opens a session; its number, or nothing when one is already open.
  std::optional<std::uint64_t> try_open();
  // Ends the session however it ended (failed capture, finish, stale editor).
  void close();
  bool is_open() const { return open_.load(); }
  // The number of the latest session opened (0 before the first).
  std::uint64_t current() const { return counter_.load(); }

  // The capture of session `session`, replacing any earlier one.
  void store_pending(std::uint64_t session, ScreenshotPayload payload);
  std::optional<ScreenshotPayload> pending() const;
  // Takes the pending capture when it belongs to `session`.
  std::optional<ScreenshotPayload> take_pending(std::uint64_t session);

  void store_pinned(ScreenshotPayload payload);
  std::optional<ScreenshotPayload> pinned() const;
  std::optional<ScreenshotPayload> take_pinned();

 private:
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> counter_{0};
  mutable std::mutex pending_mutex_;  // "pending screenshot lock"
  std::optional<ScreenshotPayload> pending_;
  std::uint64_t pending_session_ = 0;
  mutable std::mutex pinned_mutex_;  // "pinned screenshot lock"
  std::optional<ScreenshotPayload> pinned_;
};

}  // namespace quillow::screenshot
