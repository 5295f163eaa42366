#pragma once

#include <core/file_dialogs.h>

#include <QFileDialog>
#include <QPointer>

#include <map>
#include <string>

namespace quillow::shell {

class ShellCore;

// Native save dialogs, shown on the main thread while the asking worker
// waits. Each belongs to the window that asked and blocks none.
class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(ShellCore& core) : core_(core) {}
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) override;

 private:
  ShellCore& core_;
  // The open dialog of each asking window; touched on the main thread only.
  std::map<std::string, QPointer<QFileDialog>> open_;
};

}  // namespace quillow::shell
