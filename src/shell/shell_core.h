#pragma once

#include <core/app.h>
#include <core/named_mutex.h>
#include <core/result.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QObject;
class QWidget;

namespace quillow {
class Router;
}

namespace quillow::shell {

class PageWindow;

// What an operation answers once the shell has stopped.
inline constexpr std::string_view kShellStopped = "the application shell has stopped";
inline std::unexpected<std::string> shell_stopped() { return std::unexpected(std::string(kShellStopped)); }

// What the shell's roles share: the main thread with the dispatcher that carries
// work to it, the window table, and the application the windows serve. Made on the
// main thread; the table is touched there only.
class ShellCore {
 public:
  // Returns true when a window's close request must be refused.
  using CloseHandler = std::function<bool(const std::string& label)>;

  ShellCore();
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Wires the application in once it exists (the App needs the shell first).
  void attach(AppHandle app, const Router* router, CloseHandler on_close);
  AppHandle app() const { return app_; }
  const Router* router() const { return router_; }
  const CloseHandler& on_close() const { return on_close_; }

  bool on_main_thread() const;
  // Queues `work` for the main thread; false once the shell has stopped.
  bool post_to_main(std::function<void()> work) const;
  // Runs `work` on the main thread and waits; `fallback` when the shell has
  // stopped before the work could run.
  template <class R>
  R on_main(std::function<R()> work, R fallback) const;
  // `work(window)` on the main thread for the window labelled `label`.
  template <class T, class F>
  Result<T> with_window(std::string_view label, F work) const;
  // Context of the shell's timers and connections; main thread.
  QObject* dispatcher() const { return dispatcher_; }

  // From now on posts fail, and no thread is between its check and its post;
  // false when the shell had stopped already.
  bool stop();
  bool stopped() const;
  // Drops the work still queued: its waiters wake with an error.
  void drop_queued_work();

  // The window table, main thread only.
  PageWindow* window(std::string_view label) const;
  // The window as a widget to parent dialogs to, or none.
  QWidget* window_widget(std::string_view label) const;
  const std::map<std::string, PageWindow*, std::less<>>& windows() const { return windows_; }
  // Labels in the order the windows were made.
  const std::vector<std::string>& window_order() const { return order_; }
  void add_window(const std::string& label, PageWindow* window);
  void delete_windows();

 private:
  std::thread::id main_thread_;
  QObject* dispatcher_ = nullptr;  // receives work posted to the main thread
  mutable std::shared_mutex stop_mutex_;
  bool stopping_ = false;

  AppHandle app_;
  const Router* router_ = nullptr;
  CloseHandler on_close_;

  std::map<std::string, PageWindow*, std::less<>> windows_;
  std::vector<std::string> order_;
};

template <class R>
R ShellCore::on_main(std::function<R()> work, R fallback) const {
  if (on_main_thread()) return work();
  expect_no_held_lock("shell operation");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  const bool posted = post_to_main([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // Only the posted work holds the promise now: if it is dropped unrun
  // (the shell stopped), the future reports a broken promise.
  promise.reset();
  if (!posted) return fallback;
  try {
    return future.get();
  } catch (...) {
    return fallback;
  }
}

template <class T, class F>
Result<T> ShellCore::with_window(std::string_view label, F work) const {
  return on_main<Result<T>>(
      [this, label, work]() -> Result<T> {
        PageWindow* w = window(label);
        if (!w) return std::unexpected("window not found: " + std::string(label));
        return work(*w);
      },
      shell_stopped());
}

}  // namespace quillow::shell
