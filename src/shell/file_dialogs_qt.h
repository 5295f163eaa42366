#pragma once

#include <core/file_dialogs.h>

namespace quillow::shell {

class QtShell;

// Native save dialogs, shown on the main thread while the asking worker
// waits. Each belongs to the window that asked and blocks none.
class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(QtShell& shell) : shell_(shell) {}
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) override;

 private:
  QtShell& shell_;
};

}  // namespace quillow::shell
