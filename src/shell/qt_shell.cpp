/*
 * Builds the roles over one shared core and takes them down in a fixed order, the core's stop()
 * coming first.
 */
#include <shell/qt_shell.h>

namespace quillow::shell {

QtShell::QtShell() : windows_(core_), desktop_(core_), tray_(core_), main_loop_(core_) {}

QtShell::~QtShell() { shut_down(); }

void QtShell::attach(AppHandle app, const Router* router, CloseHandler on_close) {
  core_.attach(std::move(app), router, std::move(on_close));
}

void QtShell::shut_down() {
  // A false answer ends it here, so the destructor may follow an explicit call.
  if (!core_.stop()) return;
  windows_.cuts().stop_watching();
  tray_.close();
  windows_.close();
  core_.drop_queued_work();
}

}  // namespace quillow::shell
