#pragma once

#include <core/app.h>
#include <support/recording_shell.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillow::testing {

// Sets environment variables for the life of the object, restoring them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An application over a recording shell whose data, state and log folders
// lie in a temporary folder (HOME, XDG_* and LOCALAPPDATA point there).
struct TestApp {
  TestApp();
  ~TestApp();
  TempDir dir;
  ScopedEnv env;
  RecordingShell shell;
  AppHandle app;

  std::filesystem::path roaming() const;
  std::filesystem::path log_file() const;
  std::string log_text() const;
};

}  // namespace quillow::testing
