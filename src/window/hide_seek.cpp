/*
 * Lends the pet window to a hide-and-seek game and gives it back. begin_hide_seek clears the
 * companion windows and announces the game; enter_hide_seek records the original rectangle and
 * spreads the window over the work area; exit_hide_seek and cancel_hide_seek put it back through
 * restore_pet_window_geometry. The session in the window state marks who holds the window, and
 * code that claims or restores it holds hide_seek_mutex meanwhile.
 */
#include <window/pet_window.h>
#include <window/pet_visibility.h>

#include <store/preferences.h>

namespace quillow::window {

namespace {

Result<> claim_pet_window(App& app, const std::string& id, const LogicalRect& original, const LogicalRect& viewport,
                          bool click_through, std::string_view label) {
  auto& state = window_state(app);
  if (state.session) return std::unexpected(std::string("hide-seek window already owned"));
  // Set before the window is touched, because restore_pet_window_geometry acts only on a session
  // with this id; without it the rollback below would do nothing.
  state.session = HideSeekSession{id, original};
  WindowShell& shell = app.windows();
  Result<> claimed = shell.set_ignore_cursor_events(label, true);
  if (claimed) claimed = shell.set_logical_size(label, viewport.width, viewport.height);
  if (claimed) claimed = set_window_position_logical(app, label, viewport.x, viewport.y);
  if (claimed) return {};
  auto rolled_back = restore_pet_window_geometry(app, id, click_through, label);
  // After a good rollback the session is gone and the first error is reported. If the rollback
  // fails too, the session stays, still holding the original rectangle, and both errors are
  // joined.
  if (rolled_back) return claimed;
  return std::unexpected(claimed.error() + "; rollback failed: " + rolled_back.error());
}

CommandResult begin_hide_seek(Invocation& inv) {
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  QUILLOW_TRY(hide_pet_menu_window(app));
  QUILLOW_TRY(hide_scale_panel_window(app));
  QUILLOW_TRY(hide_pet_bubble_window(app));
  if (app.windows().has_window(kControlPanelLabel)) QUILLOW_TRY(app.windows().hide(kControlPanelLabel));
  if (!app.windows().has_window(kPetLabel)) return fail("pet window missing");
  app.windows().emit_all("hide-seek-begin", nullptr);
  return nullptr;
}

bool visible_or_unknown(App& app, std::string_view label) {
  if (!app.windows().has_window(label)) return false;
  auto visible = app.windows().is_visible(label);
  // A window whose visibility can't be read counts as visible, and enter_hide_seek then refuses to
  // start.
  return !visible || *visible;
}

CommandResult enter_hide_seek(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(session_id, inv.args.string("sessionId"));
  QUILLOW_TRY(pet_id, inv.args.string("petId"));
  QUILLOW_TRY(revision, inv.args.u64("selectionRevision"));
  App& app = inv.app;
  if (update_required(app)) return fail(std::string(kUpdateRequiredMessage));
  if (label != kPetLabel || session_id.empty()) return fail("invalid hide-seek request");
  auto& state = window_state(app);
  std::lock_guard lock(state.hide_seek_mutex);
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return fail(preferences.error());
  // Things may have changed since begin_hide_seek, so the pet and its revision are checked here,
  // and a panel found open now also ends the attempt.
  if (!preferences->pet_visible || !is_current_selection(app, pet_id, revision))
    return fail("stale hide-seek pet selection");
  if (visible_or_unknown(app, kControlPanelLabel) || visible_or_unknown(app, kScaleLabel))
    return fail("panel opened during hide-seek startup");
  QUILLOW_TRY(hide_pet_menu_window(app));
  QUILLOW_TRY(hide_scale_panel_window(app));
  QUILLOW_TRY(hide_pet_bubble_window(app));
  auto original = logical_from_physical(app, kPetLabel);
  if (!original) return fail(original.error());
  auto viewport = monitor_work_areas(app, kPetLabel, *original);
  if (!viewport) return fail(viewport.error());
  QUILLOW_TRY(claim_pet_window(app, session_id, *original, *viewport, preferences->click_through, kPetLabel));
  return Json{{"viewport", to_json(*viewport)}, {"original", to_json(*original)}};
}

CommandResult exit_hide_seek(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(session_id, inv.args.string("sessionId"));
  App& app = inv.app;
  if (label != kPetLabel) return fail("pet window required");
  auto& state = window_state(app);
  std::lock_guard lock(state.hide_seek_mutex);
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return fail(preferences.error());
  QUILLOW_TRY(restore_pet_window_geometry(app, session_id, preferences->click_through, label));
  return nullptr;
}

}  // namespace

Result<> restore_pet_window_geometry(App& app, const std::string& session_id, bool click_through,
                                     std::string_view label) {
  auto& state = window_state(app);
  // No session, or a session with another id, is a success that changes nothing, so a late exit
  // cannot disturb a newer game.
  if (!state.session || state.session->session_id != session_id) return {};
  const LogicalRect original = state.session->original;
  WindowShell& shell = app.windows();
  // All three are asked even when one is refused.
  Result<> results[] = {shell.set_logical_size(label, original.width, original.height),
                        set_window_position_logical(app, label, original.x, original.y),
                        shell.set_ignore_cursor_events(label, click_through)};
  for (auto& r : results) {
    // The first error in array order is returned and the session kept, so a later restore can try
    // again.
    if (!r) return r;
  }
  state.pet_passthrough.store(click_through);
  state.session.reset();
  return {};
}

// On success it returns with hide_seek_mutex still held, so no game can claim the window until the
// caller lets the lock go. On an error the lock is released and the session stays.
Result<std::unique_lock<NamedMutex>> cancel_hide_seek(App& app) {
  auto& state = window_state(app);
  std::unique_lock lock(state.hide_seek_mutex);
  if (!app.windows().has_window(kPetLabel)) return lock;
  // Sent even without a session, since a game may have been announced by begin_hide_seek but not
  // have entered yet.
  app.windows().emit_all("hide-seek-cancel", nullptr);
  if (!state.session) return lock;
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return std::unexpected(preferences.error());
  if (auto restored =
          restore_pet_window_geometry(app, state.session->session_id, preferences->click_through, kPetLabel);
      !restored)
    return std::unexpected(restored.error());
  return lock;
}

void register_hide_seek_commands(Router& router) {
  router.add("begin_hide_seek", RunKind::task, begin_hide_seek);
  router.add("enter_hide_seek", RunKind::direct, enter_hide_seek);
  router.add("exit_hide_seek", RunKind::direct, exit_hide_seek);
}

}  // namespace quillow::window
