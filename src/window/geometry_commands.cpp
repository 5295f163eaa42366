/*
 * Lets the page read, size, move, save and drag the pet window. Positions and sizes from the page
 * are logical while the shell reports physical pixels, so handlers divide by the window's scale
 * factor; a drag stays physical from start to end. The handlers that change the pet window or save
 * its place first pass pet_window_owner_check. A drag runs through begin_pet_drag, drag_pet_window
 * and end_pet_drag, which share one start record under drag_mutex; resizes share sized_feet, which
 * remembers where the pet stood.
 */
#include <window/pet_window.h>

#include <core/native_log.h>
#include <core/text.h>
#include <store/app_state.h>
#include <store/database.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quillow::window {

namespace {

CommandResult on_main(Invocation& inv, std::function<CommandResult()> work) {
  return run_on_main<CommandResult>(inv.app, std::move(work), fail(std::string(kShellStopped)));
}

// The saved feet, or none when no row exists. An unreadable value counts as
// absent (and is logged), so the pet always finds a place to stand.
Result<std::optional<PetFeet>> read_saved_feet(App& app) {
  // Three outcomes are kept apart: a failed read is an error for the caller, while a missing row
  // and text that parse_pet_feet rejects both come back as success with no feet.
  auto value = store::database_state(app).with_connection(
      [](store::Connection& c) { return store::read_app_state(c, kPetPositionKey); });
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  auto feet = parse_pet_feet(**value);
  if (feet) return *feet;
  // At most 200 bytes of a damaged value reach the log.
  const std::string shown = escape_control(std::string_view(**value).substr(0, 200));
  native_log_string(app, "[native] pet-position-unreadable value=" + shown + " error=" + feet.error());
  return std::nullopt;
}

// Only returns a plan as JSON. A damaged saved position does not stop it, but a failed database
// read does.
CommandResult plan_startup_entrance(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  auto rect = logical_from_physical(inv.app, label);
  if (!rect) return fail(rect.error());
  auto area = primary_monitor_rect(inv.app);
  if (!area) return fail(area.error());
  auto saved = read_saved_feet(inv.app);
  if (!saved) return fail(saved.error());
  return to_json(plan_entrance(rect->width, rect->height, *area, *saved));
}

// Gives the cursor relative to the window's top left corner in logical units. With scale 2, a
// cursor at x 500 and a window at x 200, the result is 250 - 100 = 150. It is negative when the
// cursor is left of or above the window.
CommandResult get_mouse_position(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  WindowShell& shell = inv.app.windows();
  auto scale = shell.scale_factor(label);
  if (!scale) return fail(scale.error());
  auto cursor = inv.app.desktop().cursor_position();
  if (!cursor) return fail(cursor.error());
  // The window is undecorated: its client area starts at its outer position.
  auto origin = shell.outer_position(label);
  if (!origin) return fail(origin.error());
  const double s = *scale;
  return Json{{"x", cursor->x / s - origin->x / s}, {"y", cursor->y / s - origin->y / s}};
}

CommandResult get_pet_window_geometry(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  auto scale = inv.app.windows().scale_factor(label);
  if (!scale) return fail(scale.error());
  auto origin = inv.app.windows().outer_position(label);
  if (!origin) return fail(origin.error());
  return Json{{"x", origin->x / *scale}, {"y", origin->y / *scale}};
}

// The new size keeps the pet's feet where they are.
CommandResult set_pet_window_size(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(width, inv.args.number("width"));
  QUILLOW_TRY(height, inv.args.number("height"));
  App& app = inv.app;
  return on_main(inv, [&app, label, width, height]() mutable -> CommandResult {
    // The owner check runs inside the main-thread work, next to the change it guards; made
    // earlier, its answer could be out of date by the time the work runs.
    auto owner = pet_window_owner_check(app);
    if (!owner) return fail(owner.error());
    auto desktop = desktop_rect(app);
    if (!desktop) return fail(desktop.error());
    QUILLOW_TRY(check_window_size(width, height, *desktop));
    // Smaller, the window would hide the sprite it is laid out around.
    width = std::max(width, kMinPetWidth);
    height = std::max(height, kMinPetHeight);
    WindowShell& shell = app.windows();
    auto rect = logical_from_physical(app, label);
    if (!rect) return fail(rect.error());
    auto at = shell.outer_position(label);
    auto size = shell.outer_size(label);
    if (!at || !size) return fail(!at ? at.error() : size.error());
    auto& state = window_state(app);
    // The feet are the middle of the bottom edge. A window at 100,100 of 200 by 200 has its feet
    // at 200,300; sized to 300 by 300 it goes to x 200 - 150 = 50 and y 300 - 300 = 0.
    PetFeet feet{rect->x + rect->width * 0.5, rect->y + rect->height};
    // The feet of the last resize count only while the window still has exactly the position and
    // size that resize left. Say the work area starts at 0 and a window at x 0 grows from width
    // 100 to 200: the feet are at 50, x becomes -50 and is pushed to 0. Sizing back from the kept
    // 50 gives x 0 again; measured afresh, the feet would be at 100 and the pet would end at 50.
    if (const auto& kept = state.sized_feet; kept && kept->at.x == at->x && kept->at.y == at->y &&
                                             kept->size.width == size->width && kept->size.height == size->height)
      feet = kept->feet;
    double x = std::round(feet.x - width * 0.5);
    double y = std::round(feet.y - height);
    // Grown near an edge, the pet stays inside its work area as a drag leaves it.
    // The feet stay where the pet stood, so sizing back down undoes the push.
    auto area = monitor_work_areas(app, label, {x, y, width, height});
    if (!area) return fail(area.error());
    std::tie(x, y) = clamp_into(x, y, width, height, *area);
    // Forgotten before the window changes, so that a failure in either call below leaves no record
    // of a state that was not reached.
    state.sized_feet.reset();
    QUILLOW_TRY(shell.set_logical_size(label, width, height));
    QUILLOW_TRY(set_window_position_logical(app, label, x, y));
    // Read back from the shell, since the next resize compares these same readings for equality.
    // If either read fails no record is kept, and the next resize measures the feet afresh.
    at = shell.outer_position(label);
    size = shell.outer_size(label);
    if (at && size) state.sized_feet = SizedFeet{feet, *at, *size};
    follow_pet_with_bubble(app, {x, y, width, height});
    return nullptr;
  });
}

CommandResult move_pet_window_origin(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(x, inv.args.number("x"));
  QUILLOW_TRY(y, inv.args.number("y"));
  App& app = inv.app;
  auto owner = pet_window_owner_check(app);
  if (!owner) return fail(owner.error());
  auto scale = app.windows().scale_factor(label);
  if (!scale) return fail(scale.error());
  auto size = app.windows().outer_size(label);
  if (!size) return fail(size.error());
  // The page's x and y are logical, so the size is made logical too: 400 pixels at scale 2 are
  // 200. An origin that check_pet_origin rejects fails the call and is not clamped.
  const double w = size->width / *scale, h = size->height / *scale;
  QUILLOW_TRY(check_pet_origin(x, y, w, h, work_areas(app.desktop().monitors())));
  QUILLOW_TRY(set_window_position_logical(app, label, x, y));
  follow_pet_with_bubble(app, {x, y, w, h});
  return nullptr;
}

CommandResult save_pet_position(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  auto owner = pet_window_owner_check(inv.app);
  if (!owner) return fail(owner.error());
  QUILLOW_TRY(store_pet_position(inv.app, label));
  return nullptr;
}

CommandResult reset_pet_position(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(x_arg, inv.args.optional_number("x"));
  QUILLOW_TRY(y_arg, inv.args.optional_number("y"));
  // A lone coordinate is dropped.
  const double x = x_arg && y_arg ? *x_arg : 120, y = x_arg && y_arg ? *y_arg : 120;
  App& app = inv.app;
  return on_main(inv, [&app, label, x, y]() -> CommandResult {
    auto owner = pet_window_owner_check(app);
    if (!owner) return fail(owner.error());
    auto rect = logical_from_physical(app, label);
    if (!rect) return fail(rect.error());
    auto area = primary_monitor_rect(app);
    if (!area) return fail(area.error());
    // The target is the primary monitor, whichever one the pet was on. The save comes after the
    // move because store_pet_position is given only the label, not the new coordinates.
    auto [nx, ny] = clamp_into(x, y, rect->width, rect->height, *area);
    QUILLOW_TRY(set_window_position_logical(app, label, nx, ny));
    QUILLOW_TRY(store_pet_position(app, label));
    return nullptr;
  });
}

CommandResult begin_pet_drag(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(screen_x, inv.args.number("screenX"));
  QUILLOW_TRY(screen_y, inv.args.number("screenY"));
  (void)screen_x, (void)screen_y;  // the system cursor decides, not the page
  App& app = inv.app;
  auto owner = pet_window_owner_check(app);
  if (!owner) return fail(owner.error());
  (void)hide_pet_menu_window(app);
  auto cursor = app.desktop().cursor_position();
  if (!cursor) return fail(cursor.error());
  auto origin = app.windows().outer_position(label);
  if (!origin) return fail(origin.error());
  auto size = app.windows().outer_size(label);
  if (!size) return fail(size.error());
  DragStart start{double(cursor->x), double(cursor->y), double(origin->x), double(origin->y)};
  // Wherever the cursor goes, some of the window stays on the desktop.
  if (auto desktop = desktop_physical(app.desktop().monitors())) {
    // The bounds leave one pixel of overlap. On a desktop from 0 to 1920, a window 200 wide may go
    // from 0 - 200 + 1 = -199 to 1919. Without a desktop rectangle, the bounds DragStart starts
    // with stay in force.
    start.min_x = double(desktop->x) - size->width + 1;
    start.min_y = double(desktop->y) - size->height + 1;
    start.max_x = double(desktop->x) + desktop->width - 1;
    start.max_y = double(desktop->y) + desktop->height - 1;
  }
  auto& state = window_state(app);
  // Stored only after the readings above have succeeded, so a start that fails on one of them
  // leaves the earlier drag state as it was.
  std::lock_guard drag(state.drag_mutex);
  state.drag = start;
  set_bubble_passthrough(app, true);
  return nullptr;
}

// Moves the window by the cursor's travel since the drag began, in physical pixels.
CommandResult drag_pet_window(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(screen_x, inv.args.number("screenX"));
  QUILLOW_TRY(screen_y, inv.args.number("screenY"));
  (void)screen_x, (void)screen_y;
  App& app = inv.app;
  auto owner = pet_window_owner_check(app);
  if (!owner) return fail(owner.error());
  auto& state = window_state(app);
  std::optional<DragStart> start;
  {
    std::lock_guard drag(state.drag_mutex);
    start = state.drag;
  }
  // A move with no drag in progress, such as one arriving after end_pet_drag, is ignored and
  // counts as success.
  if (!start) return nullptr;
  auto cursor = app.desktop().cursor_position();
  if (!cursor) return fail(cursor.error());
  // The target is worked out from the start of the drag, not from the last step, so skipped moves
  // do not add up to an error. Origin 300, cursor 500 at the start and 540 now gives 340, before
  // the bounds apply.
  const PhysicalPoint target{
      saturate_i32(clamp_low_first(start->origin_x + cursor->x - start->cursor_x, start->min_x, start->max_x)),
      saturate_i32(clamp_low_first(start->origin_y + cursor->y - start->cursor_y, start->min_y, start->max_y))};
  QUILLOW_TRY(app.windows().set_position(label, target));
  auto rect = logical_from_physical(app, label);
  if (!rect) return fail(rect.error());
  follow_pet_with_bubble(app, *rect);
  return nullptr;
}

CommandResult end_pet_drag(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(anchor, inv.args.value<PetMenuAnchor>("anchor"));
  (void)anchor;
  App& app = inv.app;
  auto owner = pet_window_owner_check(app);
  if (!owner) return fail(owner.error());
  auto& state = window_state(app);
  std::lock_guard drag(state.drag_mutex);
  // From here drag_pet_window finds no start and moves nothing. The position is saved once here
  // and not at each step of the drag.
  state.drag.reset();
  QUILLOW_TRY(store_pet_position(app, label));
  set_bubble_passthrough(app, false);
  raise_bubble_if_open(app);
  return nullptr;
}

CommandResult set_cursor_passthrough(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(enabled, inv.args.boolean("enabled"));
  App& app = inv.app;
  return on_main(inv, [&app, label, enabled]() -> CommandResult {
    auto owner = pet_window_owner_check(app);
    if (!owner) return fail(owner.error());
    debug_line("[quillow]",
               std::string("set_cursor_passthrough: ignore_cursor_events=") + (enabled ? "true" : "false"));
    QUILLOW_TRY(app.windows().set_ignore_cursor_events(label, enabled));
    // Recorded only after the shell has accepted the change, and only for the pet window, so the
    // flag does not take on a refused value or that of another window.
    if (label == kPetLabel) window_state(app).pet_passthrough.store(enabled);
    return nullptr;
  });
}

}  // namespace

void register_geometry_commands(Router& router) {
  router.add("get_mouse_position", RunKind::direct, get_mouse_position);
  router.add("get_pet_window_geometry", RunKind::task, get_pet_window_geometry);
  router.add("set_pet_window_size", RunKind::task, set_pet_window_size);
  router.add("move_pet_window_origin", RunKind::inline_body, move_pet_window_origin);
  router.add("save_pet_position", RunKind::inline_body, save_pet_position);
  router.add("reset_pet_position", RunKind::task, reset_pet_position);
  router.add("plan_startup_entrance", RunKind::inline_body, plan_startup_entrance);
  router.add("begin_pet_drag", RunKind::direct, begin_pet_drag);
  router.add("drag_pet_window", RunKind::inline_body, drag_pet_window);
  router.add("end_pet_drag", RunKind::inline_body, end_pet_drag);
  router.add("set_cursor_passthrough", RunKind::task, set_cursor_passthrough);
  router.add("raise_pet_bubble_if_open", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    raise_bubble_if_open(inv.app);
    return nullptr;
  });
  router.add("set_pet_bubble_cursor_passthrough", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(enabled, inv.args.boolean("enabled"));
    set_bubble_passthrough(inv.app, enabled);
    return nullptr;
  });
  router.add("set_pet_menu_cursor_passthrough", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(enabled, inv.args.boolean("enabled"));
    // With no menu window there is nothing to set, and the call still succeeds.
    if (inv.app.windows().has_window(kMenuLabel))
      QUILLOW_TRY(inv.app.windows().set_ignore_cursor_events(kMenuLabel, enabled));
    return nullptr;
  });
}

}  // namespace quillow::window
