/*
 * Takes a screenshot session from the request to the editor. Starting opens a session, captures
 * the monitor under the pet, stores the picture as pending and sends it to the editor window, then
 * arms a timer. The session id runs through these steps, so a late timer acts on its own session
 * only. A failed capture closes the session and is spoken by the pet; a session the editor has not
 * shown in time is given up.
 */
#include "screenshot/capture.h"

#include "screenshot/commands.h"
#include "screenshot/png_image.h"

#include <core/catalogs.h>
#include <core/native_log.h>
#include <store/database.h>
#include <store/preferences.h>
#include <window/geometry.h>
#include <window/pet_window.h>

#include <asio/steady_timer.hpp>

#include <thread>

namespace quillow::screenshot {

namespace {

constexpr std::string_view kPetWindow = "pet";

// The text is already in the user's language, as the pet speaks a capture error word for word.
std::unexpected<std::string> capture_failed(std::string_view locale) {
  return std::unexpected(desktop_i18n::catalog_text(locale, "toast_screenshot_capture_failed"));
}

// Gives the session up unless the editor has shown it by then.
void arm_ready_watchdog(App& app, std::uint64_t session) {
  ScreenshotState& state = screenshot_state(app);
  auto timer = std::make_shared<asio::steady_timer>(app.runtime().pool(), state.ready_timeout);
  // Held weakly, so a waiting timer does not keep the app alive.
  std::weak_ptr<App> weak = clone_app_handle(app);
  // The handler holds the timer itself, which would otherwise be destroyed, and its wait
  // cancelled, when this function returns.
  timer->async_wait([weak, session, timer](const std::error_code& ec) {
    if (ec) return;  // cancelled: shown or ended
    // Logs only when this call really ended the session; one already shown makes give_up_session
    // return false.
    if (auto a = weak.lock(); a && give_up_session(*a, session, true))
      native_log(*a, "[native] screenshot-editor-not-ready session=" + std::to_string(session));
  });
  state.set_watchdog_cancel(session, [timer] { timer->cancel(); });
}

}  // namespace

// Computed in double, so a large position plus half the size cannot overflow: x 100 and width 301
// give 250.5, which becomes 251.
PhysicalPoint probe_point(PhysicalPoint position, PhysicalSize size) {
  return {window::saturate_i32(position.x + size.width * 0.5), window::saturate_i32(position.y + size.height * 0.5)};
}

std::string preferred_catalog_locale(App& app) {
  auto preferences = store::load_preferences(store::database_state(app));
  if (!preferences) return "en";
  return std::string(desktop_i18n::normalize_locale(preferences->locale));
}

// The event goes to all windows, but only while a pet window exists.
void pet_speak(App& app, std::string_view text) {
  if (!app.windows().has_window(kPetWindow)) return;
  app.windows().emit_all("pet-speak", Json(std::string(text)));
}

Result<> capture_screenshot(App& app, std::uint64_t session) {
  const std::string locale = preferred_catalog_locale(app);
  // A menu that cannot be hidden stops the capture, whereas a failure to hide the scale panel is
  // ignored.
  if (auto hidden = window::hide_pet_menu_window(app); !hidden) return hidden;
  (void)window::hide_scale_panel_window(app);
  // Lets the window system take the menu off the screen before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  WindowShell& shell = app.windows();
  DesktopShell& desktop = app.desktop();
  if (!shell.has_window(kPetWindow)) return std::unexpected(std::string("pet window missing"));
  if (!shell.has_window(kEditorWindow)) return std::unexpected(std::string("screenshot window missing"));
  auto position = shell.outer_position(kPetWindow);
  if (!position) return std::unexpected(position.error());
  auto size = shell.outer_size(kPetWindow);
  if (!size) return std::unexpected(size.error());

  // When the pet's centre lies on no monitor, for instance because it was dragged past an edge,
  // the primary one is captured.
  auto monitor = desktop.monitor_at(probe_point(*position, *size));
  if (!monitor) monitor = desktop.primary_monitor();
  if (!monitor) return capture_failed(locale);
  auto pixels = desktop.capture_screen(monitor->area);
  if (!pixels) return capture_failed(locale);
  // The monitor's scale as a 32-bit float, widened.
  const double scale = static_cast<double>(static_cast<float>(monitor->scale_factor));
  auto png = encode_png(*pixels);
  if (!png) return std::unexpected(png.error());
  pixels->pixels = {};  // the raw image is the larger copy; free it before the data URL is built
  ScreenshotPayload payload{png_data_url(*png), scale};
  // The data URL now holds the image; clear alone would keep the buffer's memory, hence the
  // request to shrink it.
  png->clear();
  png->shrink_to_fit();

  // The editor covers the captured monitor exactly: its size in logical
  // pixels of that monitor, its corner at the monitor's physical origin.
  const PhysicalRect& area = monitor->area;
  // A scale of 0 or less counts as 1, which avoids a division by zero. An area of 2880 x 1800 at
  // scale 1.5 gives an editor of 1920 x 1200.
  const double s = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  if (auto r = shell.set_logical_size(kEditorWindow, area.width / s, area.height / s); !r) return r;
  if (auto r = shell.set_position(kEditorWindow, {area.x, area.y}); !r) return r;

  // Built before the payload is moved into the state on the next line, which comes before the
  // event so that the picture is already pending when the editor hears of it.
  Json event = payload;
  screenshot_state(app).store_pending(session, std::move(payload));
  // Megabytes of image: to the editor alone, not to every window.
  shell.emit_to(kEditorWindow, "screenshot-payload", event);
  // The watchdog starts last, so its time limit covers the editor's work and not the capture.
  screenshot_state(app).set_phase(session, SessionPhase::prepared);
  arm_ready_watchdog(app, session);
  return {};
}

Result<> start_screenshot_flow(App& app) {
  // Refused before a session is opened, so there is nothing to close and the pet stays silent.
  if (update_required(app)) return std::unexpected(std::string(kUpdateRequiredMessage));
  ScreenshotState& state = screenshot_state(app);
  auto session = state.try_open();
  if (!session) return {};
  Result<> captured;
  // Exceptions become errors so that the session is closed below; left open, it would turn later
  // starts into silent no-ops.
  try {
    captured = capture_screenshot(app, *session);
  } catch (const std::exception& e) {
    captured = std::unexpected(std::string(e.what()));
  } catch (...) {
    captured = std::unexpected(std::string("the capture failed"));
  }
  if (!captured) {
    state.close(*session);
    pet_speak(app, captured.error());
  }
  // On success the session stays open for the editor, with the watchdog running.
  return captured;
}

bool give_up_session(App& app, std::uint64_t session, bool speak) {
  ScreenshotState& state = screenshot_state(app);
  // This check decides first: if the session is not closed here, its picture and the editor window
  // are left alone.
  if (!state.close_unless_shown(session)) return false;
  (void)state.take_pending(session);
  (void)app.windows().hide(kEditorWindow);
  // Sent even if hiding the window failed, so the editor still drops what it held.
  app.windows().emit_to(kEditorWindow, "screenshot-reset", nullptr);
  if (speak)
    pet_speak(app, desktop_i18n::catalog_text(preferred_catalog_locale(app), "toast_screenshot_capture_failed"));
  return true;
}

}  // namespace quillow::screenshot
