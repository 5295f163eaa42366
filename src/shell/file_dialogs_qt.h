#pragma once

#include <core/file_dialogs.h>

namespace quillow {
class Shell;
}

namespace quillow::shell {

// Native save dialogs, shown on the main thread while the asking worker waits.
class QtFileDialogs final : public FileDialogs {
 public:
  explicit QtFileDialogs(Shell& shell) : shell_(shell) {}
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) override;

 private:
  Shell& shell_;
};

}  // namespace quillow::shell
