/*
 * Works out per-user folders and the program's own location from environment variables, the user's
 * XDG folder file and /proc. Folder lookups go through xdg_base, which prefers an absolute
 * variable and otherwise builds on HOME; an unset HOME comes back as error text, not as a guessed
 * path. The folder functions only compute a path and create nothing. The program's location starts
 * from the running executable and is swapped for the AppImage file only when that executable lies
 * in the image's mount.
 */
#include <platform/paths.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace quillow::platform {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::expected<std::filesystem::path, std::string> home() {
  std::string h = env("HOME");
  if (h.empty()) return std::unexpected(std::string("HOME is not set"));
  return std::filesystem::path(h);
}

// An XDG base folder: the variable when it holds an absolute path, else HOME/fallback.
std::expected<std::filesystem::path, std::string> xdg_base(const char* var, const char* fallback) {
  std::string value = env(var);
  // A relative value counts as unset: "data" in XDG_DATA_HOME still gives HOME/.local/share.
  if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  auto h = home();
  if (!h) return std::unexpected(h.error());
  return *h / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_data_dir(std::string_view identifier) {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier;
}

std::expected<std::filesystem::path, std::string> local_data_dir(std::string_view identifier) {
  std::string local = env("LOCALAPPDATA");
  if (!local.empty()) return std::filesystem::path(local) / identifier;
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return base;
  return *base / identifier;
}

std::expected<std::filesystem::path, std::string> downloads_dir() {
  if (env("XDG_DOWNLOAD_DIR").empty()) {
    // The user's folder names: XDG_DOWNLOAD_DIR="$HOME/Downloads" in
    // $XDG_CONFIG_HOME/user-dirs.dirs.
    if (auto config = xdg_base("XDG_CONFIG_HOME", ".config")) {
      std::ifstream dirs(*config / "user-dirs.dirs");
      std::string line;
      const std::string key = "XDG_DOWNLOAD_DIR=\"";
      while (std::getline(dirs, line)) {
        // The key itself ends in a quote, so without the length test a line cut off right after it
        // would pass its opening quote off as the closing one.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) {
          auto h = home();
          if (!h) return std::unexpected(h.error());
          // "$HOME/Downloads" leaves "/Downloads", and relative_path() drops the slash: joining an
          // absolute path would discard the home folder.
          return *h / std::filesystem::path(value.substr(5)).relative_path();
        }
        if (value.starts_with('/')) return std::filesystem::path(value);
      }
    }
  }
  return xdg_base("XDG_DOWNLOAD_DIR", "Downloads");
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::expected<std::filesystem::path, std::string> installed_program_path() {
  auto exe = executable_path();
  if (!exe) return exe;
  const std::filesystem::path image = env("APPIMAGE"), mount = env("APPDIR");
  if (image.empty() || mount.empty() || !image.is_absolute()) return exe;
  std::error_code ec;
  // Another image's variables, inherited from the program that started
  // this one, do not count: the executable must lie in the mount.
  const auto root = std::filesystem::canonical(mount, ec);
  if (ec) return exe;
  // With root /tmp/m, /tmp/m/usr/bin/q gives usr/bin/q, while /usr/bin/q gives a path starting
  // with "..", which means outside.
  const auto inside = exe->lexically_relative(root);
  if (inside.empty() || *inside.begin() == ".." || !std::filesystem::is_regular_file(image, ec)) return exe;
  return image;
}

}  // namespace quillow::platform
