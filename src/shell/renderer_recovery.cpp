/*
 * Collects the labels of pages whose renderer ended and, 300 ms after the first report, handles
 * the batch in one timer callback on the dispatcher. That callback either reloads the batch's
 * pages or, when too many batches fall within the time window, hides the windows and passes on the
 * reason. After giving up, further ends are only logged.
 */
#include <shell/renderer_recovery.h>

#include <shell/page_window.h>
#include <shell/shell_core.h>
#include <shell/window_cuts.h>

#include <core/native_log.h>

#include <QTimer>

#include <algorithm>
#include <utility>

namespace quillow::shell {

void RendererRecovery::on_renderer_ended(std::function<void()> before_reload,
                                         std::function<void(const std::string&)> give_up) {
  before_reload_ = std::move(before_reload);
  give_up_ = std::move(give_up);
}

void RendererRecovery::page_renderer_ended(const std::string& label, std::string_view status, int exit_code) {
  if (core_.stopped()) return;  // the pages go with the shell
  native_log_fallback("[native] renderer-ended " + label + " status=" + std::string(status) +
                      " code=" + std::to_string(exit_code));
  if (gave_up_) return;
  if (std::find(ended_pages_.begin(), ended_pages_.end(), label) == ended_pages_.end()) ended_pages_.push_back(label);
  if (recovery_queued_) return;
  recovery_queued_ = true;
  // The pages of one renderer report its end one after another: one recovery for them all.
  QTimer::singleShot(300, core_.dispatcher(), [this] { recover_pages(); });
}

void RendererRecovery::recover_pages() {
  recovery_queued_ = false;
  const auto now = std::chrono::steady_clock::now();
  // One entry per batch, not per page: three pages reported together add one. Batches at 0, 30 and
  // 59 s leave three entries, so the last gives up; at 0, 30 and 61 s the first is dropped and the
  // pages reload. The entry just added has age zero, so the loop stops before the deque is empty.
  renderer_ends_.push_back(now);
  while (now - renderer_ends_.front() > kRendererEndWindow) renderer_ends_.pop_front();
  const auto pages = std::exchange(ended_pages_, {});
  if (renderer_ends_.size() >= kRendererEndsToGiveUp) {
    gave_up_ = true;
    const std::string reason =
        "the page's renderer process ended " + std::to_string(renderer_ends_.size()) + " times within a minute";
    native_log_fallback("[native] renderer-gave-up " + reason);
    // Pages without a renderer show as black shapes while the person reads why.
    for (const auto& [window_label, w] : core_.windows()) w->hide();
    if (give_up_) give_up_(reason);
    return;
  }
  if (before_reload_) before_reload_();
  for (const auto& label : pages) {
    cuts_.forget_drawn(label);
    if (PageWindow* w = core_.window(label)) {
      native_log_fallback("[native] renderer-reload " + label);
      w->reload_route();
    }
  }
}

}  // namespace quillow::shell
