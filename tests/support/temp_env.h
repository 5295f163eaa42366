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

// A small file system of its own (tmpfs), mounted in a temporary folder and
// filled up to a few bytes, so that writes there fail as on a full disk.
// Needs the right to mount: `mounted()` is false without it.
class FullDisk {
 public:
  explicit FullDisk(std::size_t size_bytes = 256 * 1024);
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk();
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Takes all the room that is left (keeps the filler files).
  void fill();

 private:
  TempDir dir_;
  bool mounted_ = false;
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
