#pragma once

#include "screenshot/pin_geometry.h"
#include "screenshot/session.h"

#include <core/app.h>
#include <core/router.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::screenshot {

inline constexpr std::string_view kEditorWindow = "screenshot";
inline constexpr std::string_view kPinWindow = "screenshot-pin";

// The process's screenshot state, registered on first use.
ScreenshotState& screenshot_state(App& app);

// The payload of the calling window: the pending capture for the editor,
// the pinned image for the pin window, nothing for any other window.
std::optional<ScreenshotPayload> get_screenshot_payload(App& app, std::string_view caller);

// The editor drew its image: show it on top with the focus.
Result<> screenshot_ready(App& app, std::string_view caller);

// Places the pin window over the selection and shows the image there. Only
// a PNG data URL is pinned; the image is sent to the pin window alone. The
// capture of `session` (the finishing one) is taken for its scale.
Result<> open_screenshot_pin(App& app, std::string_view editor_window, const std::string& data_url,
                             const std::optional<PixelRect>& selection, std::string_view locale, std::uint64_t session);

Result<> close_pinned_screenshot(App& app);

// start_screenshot, get_screenshot_payload, screenshot_ready,
// finish_screenshot and close_pinned_screenshot.
void register_commands(Router& router);

}  // namespace quillow::screenshot
