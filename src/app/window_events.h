#pragma once

#include <string_view>

namespace quillow {

class App;

// A close request on the control panel hides it instead; returns true when
// the close must be refused. Every other window event is ignored.
bool hide_control_panel_on_close(App& app, std::string_view label);

}  // namespace quillow
