/*
 * Turns a close request on the control panel into hiding that window.
 */
#include <app/window_events.h>

#include <core/app.h>

namespace quillow {

bool hide_control_panel_on_close(App& app, std::string_view label) {
  if (label != "control-panel") return false;
  (void)app.windows().hide(label);
  return true;
}

}  // namespace quillow
