#pragma once

#include <core/file_dialogs.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace quillow::testing {

// Answers save dialogs from a script (cancel once it runs out) and keeps
// what was asked. `while_open` runs inside the dialog, as if the user did
// something else before answering.
class ScriptedDialogs final : public FileDialogs {
 public:
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) override {
    std::function<void()> hook;
    Result<std::optional<std::filesystem::path>> answer = std::optional<std::filesystem::path>();
    {
      std::lock_guard lock(mutex);
      asked.push_back(request);
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      hook = std::exchange(while_open, nullptr);
    }
    if (hook) hook();
    return answer;
  }
  std::mutex mutex;
  std::deque<Result<std::optional<std::filesystem::path>>> answers;
  std::vector<SaveFileRequest> asked;
  std::function<void()> while_open;
};

}  // namespace quillow::testing
