/*
 * Queues work for the main thread and ends Qt's event loop, at once when called there, otherwise
 * through a posted call.
 */
#include <shell/qt_main_loop.h>

#include <QCoreApplication>

namespace quillow::shell {

void QtMainLoop::post(std::function<void()> work) { (void)core_.post_to_main(std::move(work)); }

void QtMainLoop::exit(int code) {
  if (core_.on_main_thread()) {
    QCoreApplication::exit(code);
    return;
  }
  (void)core_.post_to_main([code] { QCoreApplication::exit(code); });
}

}  // namespace quillow::shell
