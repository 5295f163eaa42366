/*
 * Opens the control panel at a fixed size and steers it to a tab. A navigation request is kept in
 * the shared window state as well as sent as an event, so a page that loads too late for the event
 * can fetch it. The request stays pending until the page acknowledges its sequence number or a
 * newer one replaces it.
 */
#include <window/pet_visibility.h>
#include <window/pet_window.h>

#include <core/text.h>
#include <store/database.h>
#include <store/pet_actions.h>

namespace quillow::window {

namespace {

// Serves as both the minimum and the maximum size, which pins the window to it.
constexpr double kPanelWidth = 996, kPanelHeight = 728;

}  // namespace

void apply_control_panel_size(App& app, std::string_view label) {
  WindowShell& shell = app.windows();
  (void)shell.set_resizable(label, false);
  (void)shell.set_maximizable(label, false);
  (void)shell.set_logical_size_limits(label, kPanelWidth, kPanelHeight, kPanelWidth, kPanelHeight);
  // A hidden panel gets only the limits here; its size is set by a call made once it is visible.
  if (auto visible = shell.is_visible(label); visible && *visible)
    (void)shell.set_logical_size(label, kPanelWidth, kPanelHeight);
}

// The window work is handed to the main thread; the last argument is the error returned when it
// could not run there.
Result<> show_control_panel_window(App& app) {
  auto shown = run_on_main<Result<>>(
      app,
      [&app]() -> Result<> {
        // Held until the panel is up, so no hide-and-seek starts meanwhile.
        auto held = cancel_hide_seek(app);
        if (!held) return std::unexpected(held.error());
        WindowShell& shell = app.windows();
        if (!shell.has_window(kControlPanelLabel)) return std::unexpected(std::string("control panel window missing"));
        if (auto r = shell.show(kControlPanelLabel); !r) return r;
        if (auto r = shell.unminimize(kControlPanelLabel); !r) return r;
        // Must follow show, since the size is applied only to a visible window.
        apply_control_panel_size(app, kControlPanelLabel);
        return shell.set_focus(kControlPanelLabel);
      },
      std::unexpected(std::string(kShellStopped)));
  // Checked after the panel is up: the user sees it, but the caller gets an error and
  // open_control_panel_at stores no navigation.
  if (shown && update_required(app)) return std::unexpected(std::string("update required"));
  return shown;
}

Result<> open_control_panel_at(App& app, std::optional<std::string> tab, std::optional<std::string> clip_key) {
  if (auto shown = show_control_panel_window(app); !shown) return shown;
  if (!tab) return {};
  auto& state = window_state(app);
  ControlPanelNavigation navigation;
  navigation.sequence = state.navigation_counter.fetch_add(1);
  // A clock before the epoch counts as 0, since a negative value would wrap to a huge unsigned
  // one.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, store::now_ms()));
  static constexpr std::string_view kTabs[] = {"pets", "care", "tasks", "actions", "general", "developer"};
  // An unknown tab opens "general" instead of failing.
  navigation.tab = std::find(std::begin(kTabs), std::end(kTabs), *tab) != std::end(kTabs) ? *tab : "general";
  if (clip_key && store::is_list_action_key(trim(*clip_key))) navigation.clip_key = *clip_key;
  if (navigation.tab == "actions" && navigation.clip_key) navigation.clip_nonce = now;
  {
    std::lock_guard lock(state.navigation_mutex);
    // Overwrites a request still pending, so the latest wins.
    state.pending_navigation = navigation;
  }
  if (app.windows().has_window(kControlPanelLabel))
    app.windows().emit_all("control-panel-navigation", to_json(navigation));
  return {};
}

void register_control_panel_commands(Router& router) {
  router.add("open_control_panel_window", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(tab, inv.args.optional_string("tab"));
    QUILLOW_TRY(clip_key, inv.args.optional_string("clipKey"));
    QUILLOW_TRY(open_control_panel_at(inv.app, tab, clip_key));
    return nullptr;
  });
  router.add("hide_control_panel_window", RunKind::direct, [](Invocation& inv) -> CommandResult {
    if (inv.app.windows().has_window(kControlPanelLabel)) QUILLOW_TRY(inv.app.windows().hide(kControlPanelLabel));
    return nullptr;
  });
  // Reading does not clear the request, so a page that reloads before acknowledging gets it again.
  router.add("get_pending_control_panel_navigation", RunKind::inline_body, [](Invocation& inv) -> CommandResult {
    auto& state = window_state(inv.app);
    std::lock_guard lock(state.navigation_mutex);
    if (!state.pending_navigation) return nullptr;
    return to_json(*state.pending_navigation);
  });
  router.add("acknowledge_control_panel_navigation", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(sequence, inv.args.u64("sequence"));
    auto& state = window_state(inv.app);
    std::lock_guard lock(state.navigation_mutex);
    // A late acknowledgement cannot drop a newer request: with 5 pending, acknowledging 4 changes
    // nothing.
    if (state.pending_navigation && state.pending_navigation->sequence == sequence) state.pending_navigation.reset();
    return nullptr;
  });
}

}  // namespace quillow::window
