/*
 * Turns start at login on by writing a desktop entry into the user's autostart folder, and off by
 * deleting it. set_start_at_login finds the folder through autostart_dir, and when turning on it
 * has exec_value quote the program path before the entry is written. Both directions build the
 * same path from kEntryName, so off removes what on wrote as long as the environment names the
 * same folder.
 */
#include <platform/autostart.h>

#include <platform/atomic_file.h>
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
  // A relative value is ignored, as the XDG rules ask, and an empty one falls through here too.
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
  // A path /a$b%c is now "/a\$b%c" with its quotes, and leaves this loop as "/a\\$b%%c". In the
  // other order the backslashes added for quoting would stay single.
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

}  // namespace

std::expected<void, std::string> set_start_at_login(bool enabled) {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto entry = *dir / kEntryName;
  if (!enabled) {
    // One unlink: the entry is there whole or gone.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(os_error("cannot remove", entry, errno));
    return {};
  }
  // Path and quoting come first, so a failure in either returns before this function makes a
  // folder or file.
  auto program = installed_program_path();
  if (!program) return std::unexpected(program.error());
  auto exec = exec_value(program->string());
  if (!exec) return std::unexpected(exec.error());
  std::error_code ec;
  // write_file_atomically needs the folder to exist; one that is already there is no error.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected("cannot create " + dir->string() + ": " + ec.message());
  return write_file_atomically(entry,
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Quillow\n"
                               "Comment=Desktop pet companion\n"
                               "Exec=" +
                                   *exec +
                                   "\n"
                                   "Terminal=false\n"
                                   "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace quillow::platform
