#pragma once

#include <core/app.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::screenshot {

// Starts a screenshot session: captures the monitor under the pet and hands
// the image to the editor window. Success also when a session is already
// open (nothing happens then). A failure ends the session, the pet says it
// and it is returned. For the page's command and the global shortcut.
Result<> start_screenshot_flow(App& app);

// The capture of session `session`: the monitor under the pet's centre as a
// PNG, the editor laid over that monitor, the payload stored and sent to
// the editor alone. The session's flag is the caller's.
Result<> capture_screenshot(App& app, std::uint64_t session);

// The pet says `text` in its speech bubble (when there is a pet window).
void pet_speak(App& app, std::string_view text);

// The two-letter catalog code of the user's language ("en" when the
// preferences cannot be read).
std::string preferred_catalog_locale(App& app);

// The point the monitor is chosen by: the centre of the window's outer
// rectangle (physical pixels), rounded half away from zero.
PhysicalPoint probe_point(PhysicalPoint position, PhysicalSize size);

// Ends `session` when it is still open and not shown: the editor is hidden,
// its capture dropped and the editor reset. True when it ended it.
bool give_up_session(App& app, std::uint64_t session, bool speak);

}  // namespace quillow::screenshot
