#include <platform/autostart.h>

#include <platform/paths.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace quillow::platform {
namespace {

constexpr std::string_view kEntryName = "quillow.desktop";

std::expected<std::filesystem::path, std::string> autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string("HOME is not set"));
  return std::filesystem::path(home) / ".config" / "autostart";
}

// The Exec value of a desktop entry: the program quoted as one argument
// (", `, $ and \ escaped inside the quotes), then backslashes doubled for
// the string type and % doubled so that nothing reads as a field code.
std::expected<std::string, std::string> exec_value(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '\n' || c == '\r') return std::unexpected(std::string("program path holds a line break"));
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

std::string os_error(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Writes a hidden temporary file beside `target` and renames it over it, so
// that the entry is either the old one or the whole new one.
std::expected<void, std::string> write_atomically(const std::filesystem::path& target, const std::string& content) {
  auto temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(os_error("cannot create", temp, errno));
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(os_error("cannot write", temp, error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error("cannot write", temp, error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error("cannot replace", target, error));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> set_start_at_login(bool enabled) {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto entry = *dir / kEntryName;
  if (!enabled) {
    // One unlink: the entry is there whole or gone.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error("cannot remove", entry, errno));
    return {};
  }
  auto program = installed_program_path();
  if (!program) return std::unexpected(program.error());
  auto exec = exec_value(program->string());
  if (!exec) return std::unexpected(exec.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected("cannot create " + dir->string() + ": " + ec.message());
  return write_atomically(entry, "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Quillow\n"
                                 "Comment=Desktop pet companion\n"
                                 "Exec=" + *exec + "\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace quillow::platform
