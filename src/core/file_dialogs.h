#pragma once

#include <core/result.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillow {

struct SaveFileRequest {
  std::string default_name;
  std::string filter_name;       // e.g. "MP4"
  std::string filter_extension;  // e.g. "mp4", without the dot
  std::optional<std::filesystem::path> start_folder;
  // The label of the window that asked; the dialog belongs to it (empty: none).
  std::string owner_window;
};

// The native file dialogs. The Qt shell registers its implementation in the
// application's state; tests register a scripted one. Callable from any
// thread except the main one: it waits until the user answers. A dialog
// blocks no window while it is open.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, none when the user cancelled, or the dialog's error.
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) = 0;
};

}  // namespace quillow
