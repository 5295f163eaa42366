/*
 * Drives the menu, bubble and scale panel windows that sit beside the pet. Each placement reads
 * the pet window's logical rectangle, narrows it to an anchor when there is one, finds the work
 * area and lets the geometry functions pick the spot. Anchors and the bubble message live in the
 * shared window state behind mutexes, so later commands can reuse them. The menu takes two calls,
 * show_pet_menu to place it and reveal_pet_menu to put it on screen; likewise the bubble appears
 * only once fit_pet_bubble brings its size.
 */
#include <window/pet_window.h>

namespace quillow::window {

// Both keys are required: a missing one, or a value that is not a string, throws and ends the
// conversion.
void from_json(const Json& j, BubbleMessage& m) {
  m.id = j.at("id").get<std::string>();
  m.text = j.at("text").get<std::string>();
}

namespace {

// Returns a copy taken under the lock, so callers can make slow window calls without holding the
// mutex.
std::optional<PetMenuAnchor> stored_menu_anchor(App& app) {
  auto& state = window_state(app);
  std::lock_guard lock(state.menu_anchor_mutex);
  return state.menu_anchor;
}

// The bool in the result is the side the submenu opens on, not success. The pet window must exist
// even though the menu is what moves, because the work area is looked up through the pet's label.
Result<bool> place_pet_menu_window(App& app, const LogicalRect& target, std::uint32_t count, bool hide_seek_visible) {
  if (!app.windows().has_window(kPetLabel)) return std::unexpected(std::string("pet window missing"));
  auto area = monitor_work_areas(app, kPetLabel, target);
  if (!area) return std::unexpected(area.error());
  const MenuPlacement p = place_menu(target, *area, count, hide_seek_visible);
  if (auto placed = set_window_size_and_position(app, kMenuLabel, p.x, p.y, p.width, p.height); !placed)
    return std::unexpected(placed.error());
  (void)app.windows().set_shadow(kMenuLabel, false);
  return p.submenu_on_left;
}

CommandResult show_pet_menu(Invocation& inv) {
  QUILLOW_TRY(anchor, inv.args.value<PetMenuAnchor>("anchor"));
  QUILLOW_TRY(count, inv.args.optional_u32("actionCount"));
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  if (!app.windows().has_window(kPetLabel)) return fail("pet window missing");
  {
    // Stored before the placement so that resize_pet_menu and show_scale_panel later measure from
    // the same anchor.
    auto& state = window_state(app);
    std::lock_guard lock(state.menu_anchor_mutex);
    state.menu_anchor = anchor;
  }
  auto pet = logical_from_physical(app, kPetLabel);
  if (!pet) return fail(pet.error());
  if (!app.windows().has_window(kMenuLabel)) return fail("pet-menu window missing");
  // Without a count the menu is sized for 8 actions, giving 30 * 8 + 46 + 8 = 294. A count of 0 is
  // raised to 1, because place_menu leaves out the extra 8 pixels for 0.
  auto left =
      place_pet_menu_window(app, companion_target(*pet, anchor), count ? std::max<std::uint32_t>(*count, 1) : 8, false);
  if (!left) return fail(left.error());
  // Cleared only after the placement worked, and before the event, so a page that answers the
  // event with reveal_pet_menu is not turned away.
  window_state(app).menu_closed.store(false);
  app.windows().emit_all("pet-menu-open", Json{{"submenuOnLeft", *left}});
  return nullptr;
}

CommandResult resize_pet_menu(Invocation& inv) {
  QUILLOW_TRY(count, inv.args.u32("actionCount"));
  QUILLOW_TRY(hide_seek_visible, inv.args.optional_bool("hideSeekVisible"));
  App& app = inv.app;
  if (!app.windows().has_window(kMenuLabel)) return fail("pet-menu window missing");
  if (!app.windows().has_window(kPetLabel)) return fail("pet window missing");
  auto pet = logical_from_physical(app, kPetLabel);
  if (!pet) return fail(pet.error());
  // Uses the anchor of the last show_pet_menu, or the whole pet window when none is stored. Unlike
  // there, a count of 0 is passed on as it is and gives the bare base height.
  auto left = place_pet_menu_window(app, companion_target(*pet, stored_menu_anchor(app)), count,
                                    hide_seek_visible.value_or(false));
  if (!left) return fail(left.error());
  return nullptr;
}

CommandResult reveal_pet_menu(Invocation& inv) {
  WindowShell& shell = inv.app.windows();
  if (!shell.has_window(kMenuLabel)) return fail("pet-menu window missing");
  // If the closed flag was set again after show_pet_menu cleared it, a late reveal reports success
  // and leaves the window hidden.
  if (window_state(inv.app).menu_closed.load()) return nullptr;
  (void)shell.set_ignore_cursor_events(kMenuLabel, false);
  QUILLOW_TRY(shell.show(kMenuLabel));
  (void)shell.set_always_on_top(kMenuLabel, true);
  QUILLOW_TRY(shell.set_focus(kMenuLabel));
  return nullptr;
}

CommandResult show_pet_bubble(Invocation& inv) {
  QUILLOW_TRY(anchor, inv.args.value<PetMenuAnchor>("anchor"));
  QUILLOW_TRY(message, inv.args.value<BubbleMessage>("message"));
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  if (!app.windows().has_window(kBubbleLabel)) return fail("pet-bubble window missing");
  auto& state = window_state(app);
  {
    std::lock_guard lock(state.bubble_layout_mutex);
    // Starts a fresh layout without a size, so the measurements of an earlier bubble are not taken
    // for this one's.
    state.bubble_layout = BubbleLayout{anchor, std::nullopt};
  }
  {
    std::lock_guard lock(state.bubble_message_mutex);
    state.bubble_message = message;
  }
  set_bubble_passthrough(app, false);
  // The message is stored before it is sent, so a page that was not listening yet can still fetch
  // it with get_pet_bubble_message.
  app.windows().emit_all("pet-bubble-message", Json{{"id", message.id}, {"text", message.text}});
  return nullptr;
}

CommandResult fit_pet_bubble(Invocation& inv) {
  QUILLOW_TRY(width, inv.args.number("width"));
  QUILLOW_TRY(height, inv.args.number("height"));
  App& app = inv.app;
  auto& state = window_state(app);
  std::optional<PetMenuAnchor> anchor;
  {
    std::lock_guard lock(state.bubble_layout_mutex);
    // Without a layout there is no bubble to fit, so a measurement that arrives late is dropped
    // without an error.
    if (!state.bubble_layout) return nullptr;
    anchor = state.bubble_layout->anchor;
  }
  if (!app.windows().has_window(kPetLabel)) return fail("pet window missing");
  if (!app.windows().has_window(kBubbleLabel)) return fail("pet-bubble window missing");
  auto pet = logical_from_physical(app, kPetLabel);
  if (!pet) return fail(pet.error());
  const LogicalRect target = companion_target(*pet, anchor);
  auto area = monitor_work_areas(app, kPetLabel, target);
  if (!area) return fail(area.error());
  auto [x, y] = place_bubble(target, *area, width, height);
  QUILLOW_TRY(set_window_size_and_position(app, kBubbleLabel, x, y, width, height));
  {
    std::lock_guard lock(state.bubble_layout_mutex);
    // The lock was released during the window calls, so the layout may have been cleared
    // meanwhile. The size goes only into one that still exists.
    if (state.bubble_layout) state.bubble_layout->size = std::pair{width, height};
  }
  show_window_on_top(app, kBubbleLabel);
  restore_pet_cursor_events(app);
  apply_bubble_passthrough(app);
  return nullptr;
}

CommandResult get_pet_bubble_message(Invocation& inv) {
  auto& state = window_state(inv.app);
  std::lock_guard lock(state.bubble_message_mutex);
  if (!state.bubble_message) return nullptr;
  return Json{{"id", state.bubble_message->id}, {"text", state.bubble_message->text}};
}

CommandResult show_scale_panel(Invocation& inv) {
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  // No session can start while the panel is being placed.
  auto held = cancel_hide_seek(app);
  if (!held) return fail(held.error());
  QUILLOW_TRY(hide_pet_menu_window(app));
  if (!app.windows().has_window(kPetLabel)) return fail("pet window missing");
  if (!app.windows().has_window(kScaleLabel)) return fail("pet-scale window missing");
  // This command receives no anchor of its own and borrows the menu's.
  auto anchor = stored_menu_anchor(app);
  auto pet = logical_from_physical(app, kPetLabel);
  if (!pet) return fail(pet.error());
  const LogicalRect target = companion_target(*pet, anchor);
  auto area = monitor_work_areas(app, kPetLabel, target);
  if (!area) return fail(area.error());
  auto [x, y] = place_scale_panel(target, *area);
  // The size must match the width and height place_scale_panel calculates with, or the panel would
  // sit off centre.
  QUILLOW_TRY(set_window_size_and_position(app, kScaleLabel, x, y, 260, 44));
  app.windows().emit_all("scale-panel-open", nullptr);
  QUILLOW_TRY(app.windows().show(kScaleLabel));
  QUILLOW_TRY(app.windows().set_focus(kScaleLabel));
  return nullptr;
}

// Turns a result without a value into the null that these commands answer on success.
CommandResult null_or(const Result<>& r) {
  if (!r) return fail(r.error());
  return nullptr;
}

}  // namespace

void register_companion_commands(Router& router) {
  router.add("show_pet_menu", RunKind::task, show_pet_menu);
  router.add("resize_pet_menu", RunKind::direct, resize_pet_menu);
  router.add("reveal_pet_menu", RunKind::direct, reveal_pet_menu);
  router.add("hide_pet_menu", RunKind::direct, [](Invocation& inv) { return null_or(hide_pet_menu_window(inv.app)); });
  router.add("show_pet_bubble", RunKind::direct, show_pet_bubble);
  router.add("get_pet_bubble_message", RunKind::direct, get_pet_bubble_message);
  router.add("fit_pet_bubble", RunKind::direct, fit_pet_bubble);
  router.add("hide_pet_bubble", RunKind::direct,
             [](Invocation& inv) { return null_or(hide_pet_bubble_window(inv.app)); });
  router.add("show_scale_panel", RunKind::direct, show_scale_panel);
  router.add("hide_scale_panel", RunKind::direct,
             [](Invocation& inv) { return null_or(hide_scale_panel_window(inv.app)); });
}

}  // namespace quillow::window
