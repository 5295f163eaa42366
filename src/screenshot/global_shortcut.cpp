/*
 * Connects a system-wide shortcut to the start of a screenshot. One ScreenshotShortcut per
 * application lives in its state and owns the registry and the queue; the free functions look it
 * up there and need install_screenshot_shortcut to have run first. A press travels from the
 * service's thread to the main loop and on to a runtime task, which calls the start hook. Queued
 * registrations run as runtime tasks too.
 */
#include "screenshot/global_shortcut.h"

#include <cstdio>

namespace quillow::screenshot {

namespace {

// The registry, its queue and the hooks of one application. Presses hold
// the application weakly: the registry lives in the application's state.
class ScreenshotShortcut : public std::enable_shared_from_this<ScreenshotShortcut> {
 public:
  // The initialisers build on each other: the registry reads `app_` and `hooks_`, and the queue
  // refers to the registry. Members are initialised in declaration order, so reordering the fields
  // would break this.
  ScreenshotShortcut(std::weak_ptr<App> app, ShortcutHooks hooks)
      : app_(std::move(app)),
        hooks_(std::move(hooks)),
        registry_(hooks_.open_service ? hooks_.open_service
                                      : OpenShortcutService([] { return platform::open_global_shortcuts(); }),
                  [app = app_, start = hooks_.start_screenshot] { pressed(app, start); }),
        queue_(registry_, [this](std::function<void()> work) {
          auto app = app_.lock();
          if (!app) return;
          // The task holds a shared reference to this object, because the work uses the registry
          // and must not outlive it.
          app->runtime().spawn([self = shared_from_this(), work = std::move(work)] { work(); });
        }) {}

  ShortcutRegistry& registry() { return registry_; }
  ShortcutQueue& queue() { return queue_; }

 private:
  // On the service's thread: hand the press to the main thread.
  static void pressed(const std::weak_ptr<App>& weak_app, const std::function<Result<>(App&)>& start) {
    auto app = weak_app.lock();
    if (!app) return;
    // Each hop captures the weak pointer and locks it anew, so a waiting press does not keep the
    // application alive and simply lapses once it is gone.
    app->main_loop().post([weak = weak_app, start] {
      auto app = weak.lock();
      if (!app || !start) return;
      // The capture runs on a task: the main thread never waits for it.
      app->runtime().spawn([weak, start] {
        auto app = weak.lock();
        if (!app) return;
        if (auto started = start(*app); !started) std::fprintf(stderr, "screenshot: %s\n", started.error().c_str());
      });
    });
  }

  std::weak_ptr<App> app_;
  ShortcutHooks hooks_;
  ShortcutRegistry registry_;
  ShortcutQueue queue_;
};

}  // namespace

void install_screenshot_shortcut(App& app, ShortcutHooks hooks) {
  if (app.state().try_get<ScreenshotShortcut>()) return;
  // Must be owned by a shared_ptr: the queue's spawner calls shared_from_this().
  app.state().manage(std::make_shared<ScreenshotShortcut>(clone_app_handle(app), std::move(hooks)));
}

Result<> register_screenshot_shortcut(App& app, std::string_view text) {
  auto shortcut = app.state().try_get<ScreenshotShortcut>();
  if (!shortcut) return std::unexpected(std::string("the screenshot shortcut is not set up"));
  return shortcut->registry().register_text(text);
}

void register_screenshot_shortcut_later(App& app, std::vector<std::string> texts) {
  // Without an installed shortcut the list is dropped silently, whereas
  // register_screenshot_shortcut returns an error.
  if (auto shortcut = app.state().try_get<ScreenshotShortcut>()) shortcut->queue().enqueue(std::move(texts));
}

std::optional<Shortcut> registered_screenshot_shortcut(App& app) {
  auto shortcut = app.state().try_get<ScreenshotShortcut>();
  // Nothing is returned both before the setup and while no shortcut is registered.
  if (!shortcut) return std::nullopt;
  return shortcut->registry().registered();
}

}  // namespace quillow::screenshot
