#pragma once

#include "screenshot/payload.h"

#include <core/named_mutex.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace quillow::screenshot {

// Where the open session is: its capture under way, the capture sent to
// the editor, or the editor shown.
enum class SessionPhase { capturing, prepared, shown };

// The screenshot session flag and the two payload slots. Each session that
// opens gets a new number; its capture is stored under that number, so a
// late finish of an earlier session leaves a newer capture alone.
class ScreenshotState {
 public:
  // How long a prepared capture may wait for the editor to show it before
  // the session is given up: an editor page that never loads, or reloads
  // without its capture, must not keep screenshots blocked. Set before
  // sessions start.
  std::chrono::milliseconds ready_timeout{20'000};

  // Opens a session; its number, or nothing when one is already open.
  std::optional<std::uint64_t> try_open();
  // Ends the open session, whichever it is.
  void close();
  // Ends the session only while `session` is the one open; true when it did.
  bool close(std::uint64_t session);
  // The same, unless the editor has shown the session.
  bool close_unless_shown(std::uint64_t session);
  bool is_open() const;
  // The number of the latest session opened (0 before the first).
  std::uint64_t current() const;
  // The open session's phase, or nothing when none is open.
  std::optional<SessionPhase> phase() const;
  // Moves `session` on, when it is still the one open.
  void set_phase(std::uint64_t session, SessionPhase phase);

  // A cancel for the open session's watchdog; run when the session moves
  // past `prepared` or ends.
  void set_watchdog_cancel(std::uint64_t session, std::function<void()> cancel);

  // The capture of session `session`, replacing any earlier one.
  void store_pending(std::uint64_t session, ScreenshotPayload payload);
  std::optional<ScreenshotPayload> pending() const;
  // True when the pending capture belongs to `session`.
  bool has_pending(std::uint64_t session) const;
  // Takes the pending capture when it belongs to `session`.
  std::optional<ScreenshotPayload> take_pending(std::uint64_t session);

  void store_pinned(ScreenshotPayload payload);
  std::optional<ScreenshotPayload> pinned() const;
  std::optional<ScreenshotPayload> take_pinned();

 private:
  std::function<void()> end_locked();

  mutable NamedMutex session_mutex_{"screenshot session lock"};  // flag, number, phase, watchdog
  bool open_ = false;
  std::uint64_t counter_ = 0;
  SessionPhase phase_ = SessionPhase::capturing;
  std::function<void()> cancel_watchdog_;
  mutable NamedMutex pending_mutex_{"pending screenshot lock"};
  std::optional<ScreenshotPayload> pending_;
  std::uint64_t pending_session_ = 0;
  mutable NamedMutex pinned_mutex_{"pinned screenshot lock"};
  std::optional<ScreenshotPayload> pinned_;
};

}  // namespace quillow::screenshot
