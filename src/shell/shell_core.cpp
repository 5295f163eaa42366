/*
 * Holds the window table, the stop flag and the dispatcher object through which other threads
 * reach the main thread. Teardown has a fixed order: stop() ends posting, the windows are deleted,
 * and the dispatcher goes last.
 */
#include <shell/shell_core.h>

#include <shell/page_window.h>

#include <QObject>

namespace quillow::shell {

ShellCore::ShellCore() : main_thread_(std::this_thread::get_id()), dispatcher_(new QObject) {}

ShellCore::~ShellCore() {
  (void)stop();
  delete_windows();
  drop_queued_work();
}

void ShellCore::attach(AppHandle app, const Router* router, CloseHandler on_close) {
  app_ = std::move(app);
  router_ = router;
  on_close_ = std::move(on_close);
}

bool ShellCore::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool ShellCore::post_to_main(std::function<void()> work) const {
  // Held across both the check and the post. Posting threads share the lock, while stop() needs it
  // alone, so the dispatcher cannot be deleted between the two steps once stop() comes first.
  std::shared_lock lock(stop_mutex_);
  if (stopping_ || !dispatcher_) return false;
  QMetaObject::invokeMethod(dispatcher_, std::move(work), Qt::QueuedConnection);
  return true;
}

bool ShellCore::stop() {
  std::unique_lock lock(stop_mutex_);
  if (stopping_) return false;
  stopping_ = true;
  return true;
}

bool ShellCore::stopped() const {
  std::shared_lock lock(stop_mutex_);
  return stopping_;
}

void ShellCore::drop_queued_work() {
  // Qt discards queued calls along with their receiver, which also destroys the promises they
  // captured.
  delete dispatcher_;
  dispatcher_ = nullptr;
}

PageWindow* ShellCore::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

QWidget* ShellCore::window_widget(std::string_view label) const { return label.empty() ? nullptr : window(label); }

void ShellCore::add_window(const std::string& label, PageWindow* window) {
  windows_.emplace(label, window);
  order_.push_back(label);
}

void ShellCore::delete_windows() {
  for (auto& [label, window] : windows_) delete window;
  windows_.clear();
}

}  // namespace quillow::shell
