/*
 * Serves the screenshot windows' commands and the state behind them. The editor page fetches its
 * capture through get_screenshot_payload, draws it, then calls screenshot_ready, which moves the
 * session to `shown` and brings the window up. finish_screenshot later calls open_screenshot_pin
 * for a pin, which takes the session's pending capture and leaves the image in the pinned slot for
 * the pin window to read. Handlers registered at the end turn each Result into a command reply,
 * with null for plain success.
 */
#include "screenshot/commands.h"

#include "screenshot/capture.h"
#include "screenshot/finish.h"

#include <core/catalogs.h>
#include <window/geometry.h>

namespace quillow::screenshot {
ScreenshotState& screenshot_state(App& app) {
  if (auto existing = app.state().try_get<ScreenshotState>()) return *existing;
  return *app.state().manage(std::make_shared<ScreenshotState>());
}

std::optional<ScreenshotPayload> get_screenshot_payload(App& app, std::string_view caller) {
  if (caller == kEditorWindow) {
    ScreenshotState& state = screenshot_state(app);
    // An editor (re)loading while its session's capture is gone: that
    // session can never be finished by it, so it ends here.
    const auto session = state.current();
    // During `capturing` a missing capture is normal, as it has not been stored yet, so that phase
    // is left alone. Closing by number spares a session opened in the meantime.
    if (auto phase = state.phase(); phase && *phase != SessionPhase::capturing && !state.has_pending(session))
      state.close(session);
    // The capture is read, not taken: a reloaded editor gets it again, and open_screenshot_pin can
    // still find its scale factor.
    return state.pending();
  }
  if (caller == kPinWindow) return screenshot_state(app).pinned();
  return std::nullopt;
}

Result<> screenshot_ready(App& app, std::string_view caller) {
  if (caller != kEditorWindow) return std::unexpected(std::string("Only the screenshot overlay may signal readiness."));
  ScreenshotState& state = screenshot_state(app);
  // Only a session whose capture is still pending moves on. Reaching `shown` also cancels the
  // watchdog and makes close_unless_shown leave the session open.
  if (const auto session = state.current(); state.has_pending(session)) state.set_phase(session, SessionPhase::shown);
  WindowShell& shell = app.windows();
  (void)shell.show(kEditorWindow);
  (void)shell.set_always_on_top(kEditorWindow, true);
  // Focus alone decides the result; failures to show or raise the window are dropped.
  return shell.set_focus(kEditorWindow);
}

Result<> open_screenshot_pin(App& app, std::string_view editor_window, const std::string& data_url,
                             const std::optional<PixelRect>& selection, std::string_view locale,
                             std::uint64_t session) {
  WindowShell& shell = app.windows();
  if (!shell.has_window(kPinWindow)) return std::unexpected(std::string("screenshot-pin window missing"));
  // Checked before take_pending, so a rejected URL leaves the pending capture in place.
  if (!is_png_data_url(data_url))
    return std::unexpected(desktop_i18n::catalog_text(locale, "toast_screenshot_invalid_data"));
  ScreenshotState& state = screenshot_state(app);
  // The capture is consumed only for its scale; the image that gets pinned is `data_url`, as the
  // editor sent it. With no capture for this session the scale falls back to 1.
  auto pending = state.take_pending(session);
  const double s = pending ? pending->scale_factor : 1.0;
  auto e = shell.scale_factor(editor_window);
  if (!e) return std::unexpected(e.error());
  auto position = shell.outer_position(editor_window);
  if (!position) return std::unexpected(position.error());
  auto size = shell.outer_size(editor_window);
  if (!size) return std::unexpected(size.error());
  PinPlacement at = pin_placement(s, *e, *position, *size, selection);
  if (auto r = shell.set_logical_size(kPinWindow, at.width, at.height); !r) return r;
  // The placement is in logical pixels, while the position is set in physical ones, hence the
  // factor: x = 50 at an editor scale of 2 becomes 100.
  if (auto r = shell.set_position(kPinWindow, {window::saturate_i32(at.x * *e), window::saturate_i32(at.y * *e)}); !r)
    return r;
  ScreenshotPayload pinned{data_url, s};
  // Built before the move below, which empties `pinned`.
  Json payload = pinned;
  // Stored before the event goes out, so a pin page that asks with get_screenshot_payload after
  // the event finds this same image.
  state.store_pinned(std::move(pinned));
  shell.emit_to(kPinWindow, "screenshot-pin-payload", payload);
  return shell.show(kPinWindow);
}

Result<> close_pinned_screenshot(App& app) {
  (void)screenshot_state(app).take_pinned();
  WindowShell& shell = app.windows();
  // Without a pin window there is nothing to hide, and dropping the stored image already counts as
  // success.
  if (!shell.has_window(kPinWindow)) return {};
  return shell.hide(kPinWindow);
}

void register_commands(Router& router) {
  router.add("start_screenshot", RunKind::task, [](Invocation& inv) -> CommandResult {
    if (auto r = start_screenshot_flow(inv.app); !r) return command_error(r.error());
    return nullptr;
  });
  router.add("finish_screenshot", RunKind::task, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(input, inv.args.value<FinishScreenshotInput>("input"));
    if (auto r = finish_screenshot(inv.app, input); !r) return command_error(r.error());
    return nullptr;
  });
  router.add("get_screenshot_payload", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(caller, inv.calling_window());
    auto payload = get_screenshot_payload(inv.app, caller);
    if (!payload) return nullptr;
    return Json(*payload);
  });
  router.add("screenshot_ready", RunKind::direct, [](Invocation& inv) -> CommandResult {
    QUILLOW_TRY(caller, inv.calling_window());
    if (auto r = screenshot_ready(inv.app, caller); !r) return command_error(r.error());
    return nullptr;
  });
  router.add("close_pinned_screenshot", RunKind::direct, [](Invocation& inv) -> CommandResult {
    if (auto r = close_pinned_screenshot(inv.app); !r) return command_error(r.error());
    return nullptr;
  });
}

}  // namespace quillow::screenshot
