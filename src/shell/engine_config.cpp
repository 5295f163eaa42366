#include <shell/engine_config.h>

#include <shell/page_policy.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace quillow::shell {

void configure_engine() {
  // Wayland lets no client place its own windows, and the pet moves itself:
  // under a Wayland session the program runs through XWayland.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The engine's sandbox refuses to run as root; users are not root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // The seven windows show one site: let them share renderer processes.
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string merged = append_chromium_flag(flags ? flags : "", "--process-per-site");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", merged.c_str(), 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace quillow::shell
