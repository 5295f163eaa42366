/*
 * Measures, places, raises and hides the pet window and its companion windows. Calculations run in
 * logical pixels: shell readings are divided by a scale factor on the way in, and positions are
 * multiplied by it on the way out. The bubble's layout, its message and the requested pass-through
 * flags live in the shared WindowState, and the bubble records are locked just long enough to
 * copy, test or clear them before the shell is called. Moving or raising the bubble ends by
 * applying its stored pass-through again, and hiding it gives the pet window its own flag back.
 */
#include <window/pet_window.h>

#include <store/app_state.h>
#include <store/database.h>

#include <cmath>

namespace quillow::window {

// Position and size share one scale reading: at 1.5, an outer position of 300,150 and size of 600
// x 450 become 200,100 and 400 x 300.
Result<LogicalRect> logical_from_physical(App& app, std::string_view label) {
  WindowShell& shell = app.windows();
  auto scale = shell.scale_factor(label);
  if (!scale) return std::unexpected(scale.error());
  auto position = shell.outer_position(label);
  if (!position) return std::unexpected(position.error());
  auto size = shell.outer_size(label);
  if (!size) return std::unexpected(size.error());
  const double s = *scale;
  return LogicalRect{position->x / s, position->y / s, size->width / s, size->height / s};
}

// The result is the primary monitor's work area, not its full bounds.
Result<LogicalRect> primary_monitor_rect(App& app) {
  auto primary = app.desktop().primary_monitor();
  if (!primary) return std::unexpected(std::string("no primary monitor"));
  return logical_of(primary->work_area, primary->scale_factor);
}

Result<LogicalRect> desktop_rect(App& app) {
  auto desktop = desktop_bounds(app.desktop().monitors());
  if (!desktop) return std::unexpected(std::string("no monitor"));
  return *desktop;
}

// Reads the scale the window has at this moment; at 1.25, logical x 80 becomes physical 100.
Result<> set_window_position_logical(App& app, std::string_view label, double x, double y) {
  auto scale = app.windows().scale_factor(label);
  if (!scale) return std::unexpected(scale.error());
  return app.windows().set_position(label, {saturate_i32(x * *scale), saturate_i32(y * *scale)});
}

// The monitor chosen for the rectangle wins, then the one the window is on, then the primary. The
// answer uses the chosen monitor's own scale.
Result<LogicalRect> monitor_work_areas(App& app, std::string_view window, const LogicalRect& rect) {
  DesktopShell& shell = app.desktop();
  auto chosen = choose_monitor(shell.monitors(), rect);
  if (!chosen) chosen = shell.current_monitor(window);
  if (!chosen) chosen = shell.primary_monitor();
  if (!chosen) return std::unexpected(std::string("no monitor"));
  return logical_of(chosen->work_area, chosen->scale_factor);
}

// The size is checked before the window is touched, so a refused size changes nothing. A failed
// resize also stops the move.
Result<> set_window_size_and_position(App& app, std::string_view label, double x, double y, double w, double h) {
  auto desktop = desktop_rect(app);
  if (!desktop) return std::unexpected(desktop.error());
  if (auto fits = check_window_size(w, h, *desktop); !fits) return fits;
  if (auto sized = app.windows().set_logical_size(label, w, h); !sized) return sized;
  return set_window_position_logical(app, label, x, y);
}

void show_window_on_top(App& app, std::string_view label) {
  (void)app.windows().show(label);
  (void)app.windows().set_always_on_top(label, true);
}

// While the caller keeps the returned lock, no other holder can set a session, so the answer stays
// true. On refusal the lock is released on return.
Result<std::unique_lock<NamedMutex>> pet_window_owner_check(App& app) {
  auto& state = window_state(app);
  std::unique_lock lock(state.hide_seek_mutex);
  if (state.session) return std::unexpected(std::string(kHideSeekOwns));
  return lock;
}

Result<> store_pet_position(App& app, std::string_view label) {
  auto rect = logical_from_physical(app, label);
  if (!rect) return std::unexpected(rect.error());
  // A position that the next start could not put the window back at is not saved.
  auto desktop = desktop_rect(app);
  if (!desktop) return std::unexpected(desktop.error());
  if (!overlaps(*rect, *desktop))
    return std::unexpected(std::string("the pet window is off the desktop; its position was not saved"));
  // The feet are the middle of the bottom edge: a window at 100,200 sized 300 x 400 saves 250,600.
  const std::string feet = Json{{"x", rect->x + rect->width * 0.5}, {"y", rect->y + rect->height}}.dump();
  return store::database_state(app).with_connection(
      [&](store::Connection& c) { return store::write_app_state(c, kPetPositionKey, feet); });
}

// Placed again beside the pet's sprite where it is now, as the line was first placed:
// kept inside the work area, and below the pet once there is no room above it.
void follow_pet_with_bubble(App& app, const LogicalRect& pet) {
  auto& state = window_state(app);
  std::optional<BubbleLayout> layout;
  {
    std::lock_guard lock(state.bubble_layout_mutex);
    // A layout without a size has not been placed yet, so there is nothing to move. The copy lets
    // the lock go before the shell calls below.
    if (state.bubble_layout && state.bubble_layout->size) layout = state.bubble_layout;
  }
  if (!layout || !app.windows().has_window(kBubbleLabel)) return;
  const LogicalRect target = companion_target(pet, layout->anchor);
  // The area is looked up for the companion target, which may lie on a different monitor from the
  // pet's window.
  auto area = monitor_work_areas(app, kPetLabel, target);
  if (!area) return;
  const auto [x, y] = place_bubble(target, *area, layout->size->first, layout->size->second);
  (void)set_window_position_logical(app, kBubbleLabel, x, y);
  (void)app.windows().set_always_on_top(kBubbleLabel, true);
  apply_bubble_passthrough(app);
}

void raise_bubble_if_open(App& app) {
  auto& state = window_state(app);
  bool open = false;
  {
    std::lock_guard lock(state.bubble_message_mutex);
    // A stored message is what counts as open, whatever the window shows.
    open = state.bubble_message.has_value();
  }
  if (!open || !app.windows().has_window(kBubbleLabel)) return;
  (void)app.windows().set_always_on_top(kBubbleLabel, true);
  apply_bubble_passthrough(app);
}

void restore_pet_cursor_events(App& app) {
  // On the main thread: a task holding the hide-and-seek lock while the
  // request waits for the event loop would freeze every owner check there.
  (void)run_on_main<bool>(
      app,
      [&app] {
        auto& state = window_state(app);
        std::unique_lock lock(state.hide_seek_mutex, std::try_to_lock);
        // A busy lock or a running session means the pet window's cursor events are left alone.
        if (!lock.owns_lock() || state.session) return false;
        if (!app.windows().has_window(kPetLabel)) return false;
        return app.windows().set_ignore_cursor_events(kPetLabel, state.pet_passthrough.load()).has_value();
      },
      false);
}

void set_bubble_passthrough(App& app, bool flag) {
  // Stored before the window check, so a flag set while no bubble window exists takes effect at a
  // later apply.
  window_state(app).bubble_passthrough.store(flag);
  apply_bubble_passthrough(app);
}

void apply_bubble_passthrough(App& app) {
  if (!app.windows().has_window(kBubbleLabel)) return;
  (void)app.windows().set_ignore_cursor_events(kBubbleLabel, window_state(app).bubble_passthrough.load());
}

Result<> hide_pet_menu_window(App& app) {
  window_state(app).menu_closed.store(true);
  WindowShell& shell = app.windows();
  if (!shell.has_window(kMenuLabel)) return {};
  (void)shell.set_ignore_cursor_events(kMenuLabel, false);
  return shell.hide(kMenuLabel);
}

Result<> hide_scale_panel_window(App& app) {
  if (!app.windows().has_window(kScaleLabel)) return {};
  return app.windows().hide(kScaleLabel);
}

// Both records are cleared first, under separate locks that never nest, so a later follow or raise
// finds nothing to bring back.
Result<> hide_pet_bubble_window(App& app) {
  auto& state = window_state(app);
  {
    std::lock_guard lock(state.bubble_layout_mutex);
    state.bubble_layout.reset();
  }
  {
    std::lock_guard lock(state.bubble_message_mutex);
    state.bubble_message.reset();
  }
  WindowShell& shell = app.windows();
  if (shell.has_window(kPetLabel)) shell.emit_all("pet-bubble-hidden", nullptr);
  set_bubble_passthrough(app, false);
  // The hide result is held until the pet's cursor events are restored, so a failed hide does not
  // skip that step.
  Result<> hidden;
  if (shell.has_window(kBubbleLabel)) hidden = shell.hide(kBubbleLabel);
  restore_pet_cursor_events(app);
  return hidden;
}

}  // namespace quillow::window
