#pragma once

#include <window/geometry.h>

#include <core/app.h>
#include <core/named_mutex.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillow::window {

inline constexpr std::string_view kPetLabel = "pet";
inline constexpr std::string_view kMenuLabel = "pet-menu";
inline constexpr std::string_view kBubbleLabel = "pet-bubble";
inline constexpr std::string_view kScaleLabel = "pet-scale";
inline constexpr std::string_view kControlPanelLabel = "control-panel";

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kHideSeekOwns = "hide-seek owns pet window";

// What the pet window subsystem needs of the composition root.
struct WindowHooks {
  // Rebuilds the tray menu (its labels follow the saved preferences).
  std::function<Result<>(App&)> refresh_tray;
  // Whether the merged pet list holds a pet with this id.
  std::function<bool(App&, std::string_view pet_id)> pet_listed;
};

struct HideSeekSession {
  std::string session_id;
  LogicalRect original;
};

struct DragStart {
  double cursor_x = 0, cursor_y = 0;  // physical
  double origin_x = 0, origin_y = 0;  // physical
  // Origins that keep part of the window on the desktop, physical; taken
  // when the drag begins.
  double min_x = INT32_MIN, min_y = INT32_MIN, max_x = INT32_MAX, max_y = INT32_MAX;
};

// The feet a resize kept, unrounded, and the window it left (physical).
struct SizedFeet {
  PetFeet feet;
  PhysicalPoint at;
  PhysicalSize size;
};

struct BubbleLayout {
  PetMenuAnchor anchor;
  std::optional<std::pair<double, double>> size;  // width and height it was fitted to, logical; set once placed
};

struct BubbleMessage {
  std::string id;
  std::string text;
};

void from_json(const Json& j, BubbleMessage& message);

struct ControlPanelNavigation {
  std::uint64_t sequence = 0;
  std::string tab;
  std::optional<std::string> clip_key;
  std::optional<std::uint64_t> clip_nonce;
};
Json to_json(const ControlPanelNavigation& navigation);

// The process-wide values of the pet window and its companions, one per
// application (registered on first use). Each value has its own lock,
// held only to copy or replace it, except the two locks below that order
// whole operations.
//
// Lock order: transition, then hide-and-seek, then drag, then the database
// and the bubble records. Both ordering locks are only ever held on the
// main thread (operations that start elsewhere hop there first), so a
// holder never waits for the event loop it is blocking. No lock here is
// held by a thread while it waits for the main thread: `run_on_main` and
// the shell check that (core/named_mutex.h).
struct WindowState {
  WindowHooks hooks;

  // Selection.
  NamedMutex selection_mutex{"selection display lock"};
  std::uint64_t selection_revision = 0;
  std::optional<std::pair<std::string, std::uint64_t>> revealed;
  std::atomic<bool> pet_shown{false};
  NamedMutex transition_mutex{"pet transition lock"};

  // The pet window's owner slot.
  NamedMutex hide_seek_mutex{"hide-and-seek lock"};
  std::optional<HideSeekSession> session;

  // Guarded by the hide-and-seek lock: while the window stays where the
  // last resize put it, the next one keeps these feet rather than the
  // rounded window's, so a round trip of sizes comes back to its start.
  std::optional<SizedFeet> sized_feet;

  NamedMutex drag_mutex{"drag state"};
  std::optional<DragStart> drag;

  // The pet window's pass-through as last requested by the pet view or the
  // hide-and-seek restore; what companions give back after they let go.
  std::atomic<bool> pet_passthrough{false};

  // Companions.
  NamedMutex menu_anchor_mutex{"pet menu anchor lock"};
  std::optional<PetMenuAnchor> menu_anchor;
  // Hidden since the last show_pet_menu placed it: the menu page's reveal,
  // still on its way, then shows nothing (Escape came first).
  std::atomic<bool> menu_closed{false};
  NamedMutex bubble_layout_mutex{"bubble layout lock"};
  std::optional<BubbleLayout> bubble_layout;
  NamedMutex bubble_message_mutex{"bubble message lock"};
  std::optional<BubbleMessage> bubble_message;
  std::atomic<bool> bubble_passthrough{false};

  // Control panel navigation.
  std::atomic<std::uint64_t> navigation_counter{1};
  NamedMutex navigation_mutex{"control panel nav state"};
  std::optional<ControlPanelNavigation> pending_navigation;
};

WindowState& window_state(App& app);
void set_window_hooks(App& app, WindowHooks hooks);

// Runs `work` on the main thread and waits for its answer; inline when
// already there. `if_stopped` when the event loop is gone.
template <class R>
R run_on_main(App& app, std::function<R()> work, R if_stopped) {
  MainLoop& shell = app.main_loop();
  if (shell.on_main_thread()) return work();
  expect_no_held_lock("window operation");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  shell.post([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());  // rethrown to the waiting caller
    }
  });
  promise.reset();  // only the posted work holds it now
  try {
    return future.get();
  } catch (const std::future_error&) {
    return if_stopped;
  }
}
inline constexpr std::string_view kShellStopped = "the application shell has stopped";

}  // namespace quillow::window
