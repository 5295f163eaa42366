/*
 * Parses the editor's closing request and carries it out. finish_screenshot hides the editor,
 * closes the session, runs one of the actions, drops the leftover capture, then reports through
 * the pet and the returned Result. Each action's failure is gathered into one message, so the
 * cleanup runs before any error is returned. Copy and save decode the data URL to PNG bytes first,
 * while pin passes the URL on unchanged.
 */
#include "screenshot/finish.h"

#include "screenshot/capture.h"
#include "screenshot/commands.h"
#include "screenshot/png_image.h"

#include <core/catalogs.h>
#include <core/file_dialogs.h>
#include <core/json_fields.h>
#include <platform/atomic_file.h>

#include <stdexcept>

namespace quillow::screenshot {

namespace {

// Gives texts such as "invalid type for `action`, expected struct FinishScreenshotInput". It never
// returns, so callers may use the checked value right after the call.
[[noreturn]] void bad_shape(std::string_view type, const std::string& why) {
  throw std::invalid_argument(why + ", expected struct " + std::string(type));
}

// The member's value, or null when it is absent or null.
const Json* member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// Absent and null both give nothing, but a present value of another type throws: `"fileName": 5`
// is an error, not a missing name.
std::optional<std::string> optional_text(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) bad_shape("FinishScreenshotInput", "invalid type for `" + std::string(key) + "`");
  return v->get<std::string>();
}

}  // namespace

void from_json(const Json& j, PixelRect& rect) {
  if (!j.is_object()) bad_shape("PixelRect", "invalid type");
  auto number = [&j](std::string_view key) {
    // Tested apart from the lookup because member() treats null like absent: a missing field gets
    // the missing-field text, a null one the invalid-type text.
    if (!j.contains(key)) bad_shape("PixelRect", missing_field(key));
    const Json* v = member(j, key);
    if (!v || !v->is_number()) bad_shape("PixelRect", "invalid type for `" + std::string(key) + "`");
    return v->get<double>();
  };
  // Braced initialisers run left to right, so with several bad fields the first in this order is
  // the one reported.
  rect = {number("x"), number("y"), number("width"), number("height")};
}

void from_json(const Json& j, FinishScreenshotInput& input) {
  if (!j.is_object()) bad_shape("FinishScreenshotInput", "invalid type");
  if (!j.contains("action")) bad_shape("FinishScreenshotInput", missing_field("action"));
  const Json& action = j.at("action");
  if (!action.is_string()) bad_shape("FinishScreenshotInput", "invalid type for `action`");
  input.action = action.get<std::string>();
  input.image_data_url = optional_text(j, "imageDataUrl");
  input.file_name = optional_text(j, "fileName");
  // Cleared first so that an input object used before does not keep its old selection when the new
  // JSON has none.
  input.selection.reset();
  if (const Json* v = member(j, "selection")) input.selection = v->get<PixelRect>();
}

Result<> copy_image_to_clipboard(App& app, const Result<std::vector<std::uint8_t>>& png) {
  if (!png) return std::unexpected(png.error());
  auto image = decode_png_image(*png);
  if (!image) return std::unexpected(image.error());
  return app.desktop().set_clipboard_image(*image);
}

Result<> save_screenshot_file(App& app, std::span<const std::uint8_t> png, const std::string& file_name) {
  auto dialogs = app.state().try_get<FileDialogs>();
  if (!dialogs) return std::unexpected(std::string("No file dialog is available."));
  // The editor window's name goes along with the request, although finish_screenshot has hidden
  // that window by now.
  auto chosen = dialogs->save_file({file_name, "PNG", "png", std::nullopt, std::string(kEditorWindow)});
  if (!chosen) return std::unexpected(chosen.error());
  // The outer result holds a dialog failure, the inner optional the path; an empty path means the
  // user cancelled, and nothing is written.
  if (!*chosen) return {};
  // Staged beside the target and renamed over it: a crash leaves the old
  // file or the whole new one.
  return platform::write_file_atomically(**chosen,
                                         std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

Result<> finish_screenshot(App& app, const FinishScreenshotInput& input) {
  const std::string locale = preferred_catalog_locale(app);
  // The number is read once, before anything that can wait. Every later step uses it, so a session
  // opened during the save dialog is not closed or robbed of its capture.
  ScreenshotState& state = screenshot_state(app);
  // The session this finish ends: the editor only ever shows the latest.
  const std::uint64_t session = state.current();
  WindowShell& shell = app.windows();
  // A missing window is turned into the same kind of error as a failed hide, so both take the
  // early exit below.
  Result<> hidden = shell.has_window(kEditorWindow) ? shell.hide(kEditorWindow)
                                                    : std::unexpected(std::string("screenshot window missing"));
  // The session ends whatever happens next: a failed hide must not leave
  // every later start returning at once.
  state.close(session);
  // This exit skips the action, the reset event and the pet; only the session and its capture are
  // cleaned up.
  if (!hidden) {
    (void)state.take_pending(session);
    return hidden;
  }

  std::optional<std::string> message;
  auto fail = [&message](const Result<>& r) {
    if (!r) message = r.error();
  };
  const std::string& action = input.action;
  // The empty branch comes ahead of the image test so that a cancel needs no image.
  if (action == "cancel") {
  } else if (!input.image_data_url) {
    message = desktop_i18n::catalog_text(locale, "toast_screenshot_no_image");
  } else if (action == "pin") {
    // Pinning takes the pending capture itself once the URL is accepted; the take_pending after
    // the branches then finds nothing, which is harmless.
    fail(open_screenshot_pin(app, kEditorWindow, *input.image_data_url, input.selection, locale, session));
  } else if (action == "copy") {
    fail(copy_image_to_clipboard(app, decode_png_data_url(*input.image_data_url, locale)));
  } else if (action == "save") {
    auto png = decode_png_data_url(*input.image_data_url, locale);
    if (!png) {
      message = png.error();
    } else {
      // An exception from the dialog or the file write becomes a message like any other failure,
      // so the capture is still dropped and the reset still sent.
      try {
        fail(save_screenshot_file(app, *png, screenshot_file_name(input.file_name, locale)));
      } catch (const std::exception& e) {
        message = e.what();
      }
    }
  } else {
    message = desktop_i18n::catalog_text(locale, "toast_screenshot_unknown_action");
  }

  (void)state.take_pending(session);
  // A capture begun while a save dialog was open belongs to a newer
  // session: its editor keeps its image.
  if (state.current() == session) shell.emit_all("screenshot-reset", nullptr);

  if (message) {
    pet_speak(app, *message);
    return std::unexpected(*message);
  }
  // Only copy and cancel are announced on success; a pin, a save and a cancelled save dialog end
  // silently.
  if (action == "copy") pet_speak(app, desktop_i18n::catalog_text(locale, "toast_screenshot_copied"));
  if (action == "cancel") pet_speak(app, desktop_i18n::catalog_text(locale, "toast_screenshot_cancelled"));
  return {};
}

}  // namespace quillow::screenshot
