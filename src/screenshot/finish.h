#pragma once

#include "screenshot/pin_geometry.h"

#include <core/app.h>
#include <core/json.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillow::screenshot {

// What the editor asks for at the end of a session.
struct FinishScreenshotInput {
  std::string action;  // "pin", "copy", "save" or "cancel", exactly
  std::optional<std::string> image_data_url;
  std::optional<PixelRect> selection;
  std::optional<std::string> file_name;
};
// {action, imageDataUrl?, selection?, fileName?}; null counts as absent.
// A wrong shape throws with a text naming "struct FinishScreenshotInput"
// or "struct PixelRect".
void from_json(const Json& j, FinishScreenshotInput& input);
void from_json(const Json& j, PixelRect& rect);

// Ends the session: hides the editor, carries the action out, drops the
// session's capture, resets the editor and lets the pet say how it went.
// The error is the text the pet said.
Result<> finish_screenshot(App& app, const FinishScreenshotInput& input);

// Reads the PNG and offers it on the clipboard; a decoding error is passed on.
Result<> copy_image_to_clipboard(App& app, const Result<std::vector<std::uint8_t>>& png);

// Asks where to save (the file name preset, PNG only) and writes the bytes
// there as they are. A cancelled dialog is success.
Result<> save_screenshot_file(App& app, std::span<const std::uint8_t> png, const std::string& file_name);

}  // namespace quillow::screenshot
