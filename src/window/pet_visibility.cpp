/*
 * Decides which pet is selected and whether its window is shown. select_pet raises a revision
 * number, hides the old pet and publishes the new one; reveal_pet_window, called with that id and
 * revision, records the pair in revealed and goes on to show_revealed_pet. That function shows the
 * window only if the user wants it visible and the recorded pair is still current.
 * transition_mutex guards whole changes and, where both are held, is taken before selection_mutex,
 * which guards the revision and revealed.
 */
#include <window/pet_visibility.h>
#include <window/pet_window.h>

#include <core/native_log.h>
#include <core/text.h>
#include <store/database.h>
#include <store/pet_id.h>
#include <store/pet_owner.h>
#include <store/pets.h>
#include <store/preferences.h>
#include <store/preferences_write.h>

namespace quillow::window {

namespace {

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

CommandResult on_main(Invocation& inv, std::function<CommandResult()> work) {
  return run_on_main<CommandResult>(inv.app, std::move(work), fail(std::string(kShellStopped)));
}

// `hide_pet_webview_window`: only the pet window is hidden.
Result<> hide_pet_webview_window(App& app, std::string_view label) {
  if (label != kPetLabel) return {};
  // Cleared before hiding so that the next show_revealed_pet calls show again and does not rely on
  // an old flag.
  window_state(app).pet_shown.store(false);
  return app.windows().hide(label);
}

bool frame_ready_for_stored(App& app, WindowState& state) {
  auto& database = store::database_state(app);
  auto preferences = store::load_preferences(database);
  if (!preferences) return false;
  bool matches = false;
  {
    // Both halves must match: a pair recorded for revision 4 no longer counts once the revision is
    // 5, even for the same pet. The lock ends before the account lookup.
    std::lock_guard lock(state.selection_mutex);
    matches = state.revealed && state.revealed->first == preferences->active_pet_id &&
              state.revealed->second == state.selection_revision;
  }
  const auto id = trim(preferences->active_pet_id);
  return matches && !id.empty() && store::require_pet_of_signed_in_account(app, database, id).has_value();
}

}  // namespace

Json to_json(const PetSelection& s) { return Json{{"petId", s.pet_id}, {"selectionRevision", s.selection_revision}}; }

// Takes selection_mutex itself; code already holding it reads the field directly, as
// reveal_pet_window does.
std::uint64_t current_selection_revision(App& app) {
  auto& state = window_state(app);
  std::lock_guard lock(state.selection_mutex);
  return state.selection_revision;
}

bool is_current_selection(App& app, std::string_view pet_id, std::uint64_t revision) {
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return false;
  return preferences->active_pet_id == pet_id && revision == current_selection_revision(app);
}

Result<PetSelection> current_pet_selection(App& app) {
  auto& database = store::database_state(app);
  auto preferences = store::load_preferences(database);
  if (!preferences) return std::unexpected(preferences.error());
  auto id = store::require_pet_id(preferences->active_pet_id);
  if (!id) return std::unexpected(id.error());
  if (auto adopted = store::require_pet_of_signed_in_account(app, database, *id); !adopted) {
    return std::unexpected(adopted.error());
  }
  return PetSelection{*id, current_selection_revision(app)};
}

// Runs with transition_mutex held by the caller, as in select_pet and
// publish_pet_selection_locked.
Result<Json> publish_pet_selection(App& app) {
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return std::unexpected(preferences.error());
  const std::uint64_t revision = current_selection_revision(app);
  auto selection = current_pet_selection(app);
  // A pet that can't be used is not an error here: its recorded frame is forgotten, the windows
  // are hidden, and the event still goes out, with a null package, so listeners can tell.
  if (!selection) {
    auto& state = window_state(app);
    {
      std::lock_guard lock(state.selection_mutex);
      state.revealed.reset();
    }
    if (auto hidden = hide_pet_windows(app); !hidden) return std::unexpected(hidden.error());
  }
  Json record{{"petId", preferences->active_pet_id},
              {"selectionRevision", revision},
              {"package", selection ? to_json(*selection) : Json(nullptr)}};
  app.windows().emit_all("pet-selection-changed", record);
  return record;
}

Result<Json> publish_pet_selection_locked(App& app) {
  return run_on_main<Result<Json>>(
      app,
      [&app]() -> Result<Json> {
        // The lock is taken inside the main-thread work. Taken by the caller, it would be held
        // while waiting for the main thread, which could itself be waiting for the same lock.
        std::lock_guard lock(window_state(app).transition_mutex);
        return publish_pet_selection(app);
      },
      std::unexpected(std::string(kShellStopped)));
}

// Hiding the companions is best effort; only a failure to hide the pet window itself is reported.
// With no pet window the call succeeds.
Result<> hide_pet_windows(App& app) {
  (void)hide_pet_menu_window(app);
  (void)hide_scale_panel_window(app);
  (void)hide_pet_bubble_window(app);
  if (!app.windows().has_window(kPetLabel)) return {};
  return hide_pet_webview_window(app, kPetLabel);
}

// An early way out without the lock; show_revealed_pet reads the preference again under it. False
// means not shown, which is not an error.
Result<bool> reveal_pet(App& app, std::string_view label) {
  auto preferences = store::load_preferences(store::database_state(app));
  if (preferences && !preferences->pet_visible) {
    debug_line("[quillow]", "reveal_pet skipped petVisible=false");
    return false;
  }
  debug_line("[quillow]", "reveal_pet attempting show");
  return show_revealed_pet(app, label);
}

// Takes transition_mutex itself, so callers come without it. The checks run under the lock so that
// select_pet can't change the pet between them and the show.
Result<bool> show_revealed_pet(App& app, std::string_view label) {
  auto& state = window_state(app);
  std::lock_guard transition(state.transition_mutex);
  if (label != kPetLabel) {
    native_log(app, "[native] reveal-skip label=" + std::string(label));
    return false;
  }
  auto preferences = store::load_preferences(store::database_state(app));
  // Unreadable preferences count as wanted here, but frame_ready_for_stored treats them as not
  // ready, so the pet stays hidden while they can't be read.
  const bool user_visible = !preferences || preferences->pet_visible;
  const bool frame_ready = frame_ready_for_stored(app, state);
  if (!user_visible || !frame_ready) {
    native_log(app, "[native] reveal-skip user_visible=" + std::string(bool_text(user_visible)) +
                        " frame_ready=" + std::string(bool_text(frame_ready)));
    return false;
  }
  WindowShell& shell = app.windows();
  // The flag only says that a show was asked for; the window's own answer decides. Flag set and
  // window visible ends with true, flag set but window hidden falls through to a new show.
  if (state.pet_shown.exchange(true)) {
    auto visible = shell.is_visible(label);
    const bool is_visible = visible && *visible;
    native_log(app, "[native] reveal-skip already_revealed=true is_visible=" + std::string(bool_text(is_visible)));
    if (is_visible) return true;
    state.pet_shown.store(false);
  }
  state.pet_shown.store(true);
  if (auto shown = shell.show(label); !shown) {
    state.pet_shown.store(false);
    native_log(app, "[native] reveal-show-error error=" + shown.error());
    return std::unexpected(shown.error());
  }
  auto visible = shell.is_visible(label);
  const bool is_visible = visible && *visible;
  // Show can succeed without the window being reported visible; clearing the flag lets the next
  // call try again.
  if (!is_visible) state.pet_shown.store(false);
  native_log(app, "[native] reveal-show-ok is_visible=" + std::string(bool_text(is_visible)));
  return is_visible;
}

Result<> set_pet_user_visible(App& app, bool visible, const std::function<Result<>(App&)>& refresh_tray) {
  auto& database = store::database_state(app);
  auto preferences = store::load_preferences(database);
  if (!preferences) return std::unexpected(preferences.error());
  WindowShell& shell = app.windows();
  if (preferences->pet_visible != visible) {
    // Saved before the window is touched, because show_revealed_pet reads the preference again and
    // would skip a pet still stored as hidden.
    if (auto saved = store::save_preferences(database, Json{{"petVisible", visible}}); !saved) return saved;
    shell.emit_all(store::kPrefsUpdated, nullptr);
  }
  if (visible) {
    // The result of the show is dropped: with no frame recorded yet nothing appears, and a later
    // reveal_pet_window call can show the pet from the saved preference.
    if (shell.has_window(kPetLabel)) {
      window_state(app).pet_shown.store(false);  // forces a fresh Show
      (void)show_revealed_pet(app, kPetLabel);
    }
  } else if (auto hidden = hide_pet_windows(app); !hidden) {
    return hidden;
  }
  shell.emit_all(kPetUserVisibilityChanged, visible);
  return refresh_tray ? refresh_tray(app) : Result<>{};
}

Result<> set_pet_user_visible(App& app, bool visible) {
  return set_pet_user_visible(app, visible, window_state(app).hooks.refresh_tray);
}

namespace {

CommandResult select_pet(Invocation& inv) {
  QUILLOW_TRY(pet_id, inv.args.string("petId"));
  App& app = inv.app;
  auto& state = window_state(app);
  auto& database = store::database_state(app);
  std::lock_guard transition(state.transition_mutex);
  auto id = store::require_pet_id(pet_id);
  if (!id) return fail(id.error());
  auto status = store::read_pet_status(database, *id);
  if (!status) return fail(status.error());
  const bool listed = state.hooks.pet_listed && state.hooks.pet_listed(app, *id);
  // A pet is accepted if the hook lists it or the database reports it; it need not pass both.
  if (!listed && !*status) return fail("Unknown pet: " + *id);
  auto preferences = store::load_preferences(database);
  if (!preferences) return fail(preferences.error());
  const bool changed = preferences->active_pet_id != *id;
  if (changed) {
    {
      std::lock_guard lock(state.selection_mutex);
      // From here requests with the old number are refused: when 7 becomes 8, a late reveal for 7
      // fails its check. Choosing the pet already active keeps the number, skips the hide and the
      // save, and only publishes again.
      ++state.selection_revision;
      state.revealed.reset();
    }
    QUILLOW_TRY(hide_pet_windows(app));
    QUILLOW_TRY(store::save_preferences(database, Json{{"activePetId", *id}, {"petVisible", true}}));
    app.windows().emit_all(store::kPrefsUpdated, nullptr);
  }
  auto published = publish_pet_selection(app);
  if (!published) return fail(published.error());
  if (changed) {
    app.windows().emit_all(kPetUserVisibilityChanged, true);
    if (state.hooks.refresh_tray) (void)state.hooks.refresh_tray(app);
  }
  return *published;
}

CommandResult reveal_pet_window(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(pet_id, inv.args.string("petId"));
  QUILLOW_TRY(revision, inv.args.u64("selectionRevision"));
  App& app = inv.app;
  auto& state = window_state(app);
  auto& database = store::database_state(app);
  const bool selection_matches = is_current_selection(app, pet_id, revision);
  const auto trimmed = trim(pet_id);
  const bool launch_allowed =
      !trimmed.empty() && store::require_pet_of_signed_in_account(app, database, trimmed).has_value();
  bool frame_ready = false;
  if (is_current_selection(app, pet_id, revision) && launch_allowed) {
    std::lock_guard lock(state.selection_mutex);
    // The checks above run without selection_mutex, so select_pet may have raised the revision
    // since; comparing again under the lock keeps an outdated frame from being recorded.
    if (revision == state.selection_revision) {
      state.revealed = std::pair{pet_id, revision};
      frame_ready = true;
    }
  }
  native_log(app, "[native] reveal-command pet_id=" + pet_id + " revision=" + std::to_string(revision) +
                      " selection_matches=" + std::string(bool_text(selection_matches)) + " launch_allowed=" +
                      std::string(bool_text(launch_allowed)) + " frame_ready=" + std::string(bool_text(frame_ready)));
  if (!frame_ready) return false;
  auto shown = reveal_pet(app, label);
  if (!shown) return fail(shown.error());
  return *shown;
}

CommandResult hide_pet_window(Invocation& inv) {
  QUILLOW_TRY(label, inv.calling_window());
  QUILLOW_TRY(pet_id, inv.args.optional_string("petId"));
  QUILLOW_TRY(revision, inv.args.optional_u64("selectionRevision"));
  App& app = inv.app;
  std::lock_guard transition(window_state(app).transition_mutex);
  // A hide meant for an earlier selection is ignored, so it can't hide the new pet. Without both
  // values the hide goes ahead unchecked.
  if (pet_id && revision && !is_current_selection(app, *pet_id, *revision)) return nullptr;
  QUILLOW_TRY(hide_pet_webview_window(app, label));
  return nullptr;
}

// A reloaded or crashed pet view may have left a hide-and-seek session
// behind; its fresh start takes the window back so sizing works again.
void drop_stale_hide_seek(App& app) {
  auto& state = window_state(app);
  std::lock_guard lock(state.hide_seek_mutex);
  if (!state.session) return;
  auto preferences = store::load_preferences(store::database_state(app));
  // Unreadable preferences give false, so the window takes clicks again; the restore goes on where
  // exit_hide_seek would fail.
  const bool click_through = preferences && preferences->click_through;
  if (restore_pet_window_geometry(app, state.session->session_id, click_through, kPetLabel))
    native_log(app, "[native] hide-seek-stale-session-restored");
}

bool preferences_visible(App& app) {
  auto preferences = store::load_preferences(store::database_state(app));
  return !preferences || preferences->pet_visible;
}

}  // namespace

void register_selection_commands(Router& router) {
  router.add("select_pet", RunKind::direct, select_pet);
  router.add("refresh_current_pet", RunKind::direct, [](Invocation& inv) -> CommandResult {
    auto published = publish_pet_selection_locked(inv.app);
    if (!published) return fail(published.error());
    return *published;
  });
  router.add("load_default_package", RunKind::direct, [](Invocation& inv) -> CommandResult {
    std::lock_guard transition(window_state(inv.app).transition_mutex);
    auto selection = current_pet_selection(inv.app);
    if (!selection) return fail(selection.error());
    return to_json(*selection);
  });
  router.add("runtime_ready", RunKind::direct, [](Invocation& inv) -> CommandResult {
    App& app = inv.app;
    return on_main(inv, [&app]() -> CommandResult {
      // The stale session goes first so that the window is given back its own size before the
      // package is sent. With no usable selection nothing is sent and the call still succeeds.
      drop_stale_hide_seek(app);
      if (auto selection = current_pet_selection(app)) app.windows().emit_all("pet-package", to_json(*selection));
      return nullptr;
    });
  });
  router.add("reveal_pet_window", RunKind::direct, reveal_pet_window);
  router.add("hide_pet_window", RunKind::direct, hide_pet_window);
  router.add("set_pet_visible", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(visible, inv.args.boolean("visible"));
    QUILLOW_TRY(set_pet_user_visible(inv.app, visible));
    return nullptr;
  });
  router.add("get_pet_visible", RunKind::inline_body,
             [](Invocation& inv) -> CommandResult { return preferences_visible(inv.app); });
  router.add("toggle_pet_visible", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    // Based on the stored preference, not on whether the window is showing; the new value is
    // returned to the page.
    const bool next = !preferences_visible(inv.app);
    QUILLOW_TRY(set_pet_user_visible(inv.app, next));
    return next;
  });
}

}  // namespace quillow::window
