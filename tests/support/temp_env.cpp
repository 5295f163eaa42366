/*
 * Gives a test surroundings of its own: environment variables, a temporary folder, a small file
 * system that can be filled, and an App built on top. Cleanup sits in the destructors, so the
 * order of members decides the order of undoing. TestApp redirects the environment to its folder
 * before it resolves the App's paths.
 */
#include <support/temp_env.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace quillow::testing {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Saved on the first change alone: after set A, then set B, the destructor still restores the
  // value from before A. An unset variable is saved as nullopt and unset again.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("quillow-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

FullDisk::FullDisk(std::size_t size_bytes) {
  const std::string command = "mount -t tmpfs -o size=" + std::to_string(size_bytes) + " quillow-full '" +
                              dir_.path().string() + "' 2>/dev/null";
  mounted_ = std::system(command.c_str()) == 0;
}

FullDisk::~FullDisk() {
  if (!mounted_) return;
  // Runs before dir_ is destroyed, so the folder is detached before its removal; -l lets that
  // succeed with files still open.
  const std::string command = "umount -l '" + dir_.path().string() + "' 2>/dev/null";
  (void)!std::system(command.c_str());
}

void FullDisk::fill() {
  // Large pieces first, then ever smaller ones, until not a byte fits.
  const std::string block(64 * 1024, 'f');
  // Each size repeats until a write fails, then halves: 65536, 32768, down to 1. `n` runs on
  // across sizes, so file names do not repeat.
  for (std::size_t piece = block.size(), n = 0; piece > 0; piece /= 2) {
    for (;;) {
      std::ofstream out(dir_.path() / (".filler-" + std::to_string(n++)), std::ios::binary);
      out.write(block.data(), static_cast<std::streamsize>(piece));
      // Without the flush, a small piece could sit in the stream's buffer and the full disk go
      // unnoticed.
      out.flush();
      if (!out) break;
    }
  }
}

TestApp::TestApp() {
  env.set("HOME", dir.path().string());
  env.set("XDG_DATA_HOME", (dir.path() / "data").string());
  env.set("XDG_STATE_HOME", (dir.path() / "state").string());
  env.set("LOCALAPPDATA", (dir.path() / "local").string());
  app = std::make_shared<App>(shell, AppPaths::resolve("com.quillow.desktop"));
}

// Joined while the shell, environment and folder still exist, as members are destroyed after this
// body.
TestApp::~TestApp() { app->runtime().join(); }

std::filesystem::path TestApp::roaming() const { return dir.path() / "data" / "com.quillow.desktop"; }

std::filesystem::path TestApp::log_file() const {
  return dir.path() / "local" / "com.quillow.desktop" / "logs" / "pet-visibility.log";
}

std::string TestApp::log_text() const {
  std::ifstream in(log_file());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quillow::testing
