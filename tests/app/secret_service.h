/*
 * Runs a D-Bus session bus and an unlocked keyring daemon in a fresh temporary folder, and reads
 * and writes secrets there by running secret-tool through a shell. The bus has to come up before
 * the keyring, which is its client. Both daemons and the later secret-tool runs get the same
 * folders and bus address from one environment, which is how they meet. Destruction ends the
 * daemons in reverse order and then removes the folder.
 */
#pragma once
// A Secret Service of an app test's own.
#include "standin_service.h"

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quillow::testing {

// A Secret Service of the test's own (a session bus and an unlocked
// gnome-keyring), so that the bearer stored for the program is never the
// one of a developer's session or of another test running beside this one.
class PrivateSecretService {
 public:
  // The error says why there is none.
  static std::expected<std::unique_ptr<PrivateSecretService>, std::string> start() {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
      if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
        return std::unexpected(std::string(tool) + " is not installed");
      }
    }
    // From here the object owns the folder and the processes, so an early error return below still
    // cleans up whatever was already made.
    std::unique_ptr<PrivateSecretService> s(new PrivateSecretService);
    s->dir_ = fs::temp_directory_path() / ("quillow-secrets-" + std::to_string(std::random_device{}()));
    fs::create_directories(s->dir_ / "home");
    fs::create_directories(s->dir_ / "runtime");
    // Replaces the mode instead of adding to it, since the umask may have left access for others
    // and a runtime folder must belong to its owner alone.
    fs::permissions(s->dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path socket = s->dir_ / "bus";
    s->address_ = "unix:path=" + socket.string();
    // No service folders: nothing is started on demand on this bus.
    write_text(s->dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>" +
                   s->address_ +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    auto bus = Process::spawn({"dbus-daemon", "--nofork", "--config-file=" + (s->dir_ / "bus.conf").string()},
                              s->environment(), s->dir_ / "dbus.log");
    if (!bus) return std::unexpected(bus.error());
    s->bus_.emplace(std::move(*bus));
    // A successful spawn does not mean the bus is listening yet; the keyring is started only once
    // the socket file has appeared.
    if (!eventually([&] { return fs::exists(socket); }, 10s)) {
      return std::unexpected("the session bus did not start: " + read_text(s->dir_ / "dbus.log"));
    }
    auto keyring = Process::spawn(
        {"sh", "-c", "printf %s quillow-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
        s->environment(), s->dir_ / "keyring.log");
    if (!keyring) return std::unexpected(keyring.error());
    s->keyring_.emplace(std::move(*keyring));
    return s;
  }

  ~PrivateSecretService() {
    // Either process may be absent when start() failed halfway. The keyring goes first, while its
    // bus is still there.
    if (keyring_) keyring_->terminate_group(2s);
    keyring_.reset();
    if (bus_) bus_->terminate_group(2s);
    bus_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const std::string& bus_address() const { return address_; }

  // The secret stored under the attributes, if any.
  std::optional<std::string> lookup(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string command = "secret-tool lookup";
    for (const auto& [name, value] : attributes) command += " '" + name + "' '" + value + "'";
    const fs::path out = dir_ / "lookup.out";
    std::error_code ec;
    // Keeps the result of an earlier lookup from being read as this one's.
    fs::remove(out, ec);
    auto p = Process::spawn({"sh", "-c", command}, environment(), out);
    // No entry, a failed spawn and a timeout (turned into -1) all give nullopt. Unlike store(),
    // this does not retry.
    if (!p || p->wait_for(10s).value_or(-1) != 0) return std::nullopt;
    return read_text(out);
  }

  // Stores `secret` under the attributes, retrying while the keyring
  // daemon is still coming up.
  std::expected<void, std::string> store(const std::vector<std::pair<std::string, std::string>>& attributes,
                                         const std::string& secret) {
    // The secret travels in a variable, so the shell does not parse quotes or dollar signs in it,
    // and printf %s adds no newline to what is stored.
    std::string command = "printf %s \"$QUILLOW_TEST_SECRET\" | secret-tool store --label=quillow-test";
    for (const auto& [name, value] : attributes) command += " '" + name + "' '" + value + "'";
    auto env = environment();
    env.push_back("QUILLOW_TEST_SECRET=" + secret);
    int code = -1;
    // Repeating is harmless: storing under the same attributes replaces the entry. One attempt may
    // itself wait 10 s, while quick refusals are retried after 200 ms.
    const bool stored = eventually(
        [&] {
          auto p = Process::spawn({"sh", "-c", command}, env, dir_ / "secret-tool.log");
          code = p ? p->wait_for(10s).value_or(-1) : -1;
          return code == 0;
        },
        15s, 200ms);
    if (!stored) {
      return std::unexpected("secret-tool store ended with " + std::to_string(code) + ": " +
                             read_text(dir_ / "secret-tool.log") + read_text(dir_ / "keyring.log"));
    }
    return {};
  }

 private:
  PrivateSecretService() = default;

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "home" / "data").string(),
        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_};
    return env;
  }

  fs::path dir_;
  std::string address_;
  // Declared before the keyring, so it is also destroyed after it.
  std::optional<Process> bus_;
  std::optional<Process> keyring_;
};

// Where the program keeps its bearer.
inline std::vector<std::pair<std::string, std::string>> bearer_entry() {
  // These must match the attributes the program stores under, or a lookup finds nothing.
  return {{"xdg:schema", "com.quillow.desktop.Credential"},
          {"service", "com.quillow.desktop"},
          {"username", "session-bearer"}};
}

}  // namespace quillow::testing
