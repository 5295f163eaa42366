#pragma once

#include <core/app.h>
#include <core/shell.h>
#include <shell/qt_desktop.h>
#include <shell/qt_main_loop.h>
#include <shell/qt_tray.h>
#include <shell/qt_windows.h>
#include <shell/shell_core.h>

namespace quillow::shell {

// The Qt application shell: its four roles over the state they share. Lives on
// the main thread; every role's operation may be called from any thread.
class QtShell final {
 public:
  using CloseHandler = ShellCore::CloseHandler;

  QtShell();
  ~QtShell();
  QtShell(const QtShell&) = delete;
  QtShell& operator=(const QtShell&) = delete;

  // What the App is built from.
  ShellRoles roles() { return {windows_, desktop_, tray_, main_loop_}; }
  // Wires the application in once it exists (the App needs the shell first).
  void attach(AppHandle app, const Router* router, CloseHandler on_close);

  // Ends the shell after the event loop: tray, windows and profile go, and
  // later calls from other threads fail at once.
  void shut_down();

  ShellCore& core() { return core_; }
  QtWindows& windows() { return windows_; }

 private:
  // Declared first, gone last: every role refers to it.
  ShellCore core_;
  QtWindows windows_;
  QtDesktop desktop_;
  QtTray tray_;
  QtMainLoop main_loop_;
};

}  // namespace quillow::shell
