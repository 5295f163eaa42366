#include <shell/engine_config.h>

#include <platform/memory.h>
#include <shell/page_policy.h>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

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
  std::string merged = append_chromium_flag(flags ? flags : "", "--process-per-site");
  // A sound (the reminder chime) starts the engine's audio process, which
  // otherwise holds its 10 MiB to the end of the session.
  merged = append_chromium_flag(merged, "--audio-service-quit-timeout-ms=10000");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", merged.c_str(), 1);
  // Without a fixed allocator bound, what the renderer the pages share frees
  // stays in its heap.
  platform::map_large_blocks_apart_in_children();
  platform::limit_arenas_in_children();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

namespace {

std::string gl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!context.makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

std::string choose_renderer() {
  // A choice made in the environment stands.
  if (std::getenv("QT_QUICK_BACKEND") || std::getenv("QSG_RHI_BACKEND")) return "set by the environment";
  const std::string renderer = gl_renderer();
  if (!renderer.empty() && !is_software_gl(renderer)) return "gpu renderer=" + renderer;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string merged = append_chromium_flag(flags ? flags : "", "--disable-gpu");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", merged.c_str(), 1);
  return "software renderer=" + (renderer.empty() ? std::string("none") : renderer);
}

}  // namespace quillow::shell
