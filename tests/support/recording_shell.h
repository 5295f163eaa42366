#pragma once

#include <core/app.h>
#include <core/shell.h>
#include <support/recording_desktop.h>
#include <support/recording_main_loop.h>
#include <support/recording_tray.h>
#include <support/recording_windows.h>

namespace quillow::testing {

// Every role recorded, in one object, as the test harness builds the App from:
// its windows take their scale from its desktop's monitors, and its desktop finds
// a window's monitor by the window's position. The roles share one set of
// refusals.
class RecordingShell final : public RecordingWindows,
                             public RecordingDesktop,
                             public RecordingTray,
                             public RecordingMainLoop {
 public:
  RecordingShell() {
    place_on(this);
    hold_windows(this);
  }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;
};

}  // namespace quillow::testing
