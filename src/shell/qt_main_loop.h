#pragma once

#include <core/shell.h>
#include <shell/shell_core.h>

#include <functional>

namespace quillow::shell {

// The main-loop role of the Qt shell: Qt's event loop on the main thread.
class QtMainLoop final : public MainLoop {
 public:
  explicit QtMainLoop(ShellCore& core) : core_(core) {}

  void exit(int code) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override { return core_.on_main_thread(); }

 private:
  ShellCore& core_;
};

}  // namespace quillow::shell
