#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::shell {

class ShellCore;
class WindowCuts;

// A renderer that ends this often within the window is not started again.
inline constexpr std::size_t kRendererEndsToGiveUp = 3;
inline constexpr std::chrono::seconds kRendererEndWindow{60};

// Pages whose renderer process ended. Main thread only.
class RendererRecovery {
 public:
  RendererRecovery(ShellCore& core, WindowCuts& cuts) : core_(core), cuts_(cuts) {}

  // When the renderer process of pages ends, they are loaded again on their
  // routes, `before_reload` running first; when renderers end
  // `kRendererEndsToGiveUp` times within `kRendererEndWindow`, `give_up`
  // runs with the reason instead, once.
  void on_renderer_ended(std::function<void()> before_reload, std::function<void(const std::string& reason)> give_up);
  // From a window whose page's renderer ended.
  void page_renderer_ended(const std::string& label, std::string_view status, int exit_code);

 private:
  void recover_pages();

  ShellCore& core_;
  WindowCuts& cuts_;
  std::function<void()> before_reload_;
  std::function<void(const std::string&)> give_up_;
  std::vector<std::string> ended_pages_;  // waiting for the recovery
  bool recovery_queued_ = false;
  bool gave_up_ = false;
  std::deque<std::chrono::steady_clock::time_point> renderer_ends_;
};

}  // namespace quillow::shell
