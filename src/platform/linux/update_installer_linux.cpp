#include <platform/update_installer.h>

#include <platform/paths.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace quillow::platform {
namespace {

// Runs detached with: $1 the pid to wait for, $2 the installed program,
// $3 the new file. Paths arrive as arguments, never inside the script text.
// The program it starts writes where the old one's output went.
constexpr const char* kLauncher = R"sh(
pid=$1; target=$2; fresh=$3
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1)); [ "$i" -gt 600 ] && exit 1
  sleep 0.1
done
mv -f "$target" "$target.old" || exit 1
if ! mv -f "$fresh" "$target"; then mv -f "$target.old" "$target"; exit 1; fi
"$target" </dev/null &
started=$!
sleep 3
if kill -0 "$started" 2>/dev/null; then
  rm -f "$target.old"
else
  mv -f "$target.old" "$target" && "$target" </dev/null &
fi
)sh";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<void, std::string> copy_executable(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_text("cannot read the update package"));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    auto why = errno_text("cannot write beside the installed program");
    ::close(in);
    return std::unexpected(why);
  }
  char buffer[1 << 16];
  std::expected<void, std::string> result;
  for (;;) {
    auto got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(errno_text("cannot read the update package"));
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      auto put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        result = std::unexpected(errno_text("cannot write beside the installed program"));
        break;
      }
      done += put;
    }
    if (!result) break;
  }
  // The new file must be whole on disk before the launcher swaps it in.
  if (result && ::fsync(out) != 0) result = std::unexpected(errno_text("cannot write beside the installed program"));
  ::close(out);
  ::close(in);
  if (!result) ::unlink(to.c_str());
  return result;
}

class SwapInstaller final : public UpdateInstaller {
 public:
  explicit SwapInstaller(std::filesystem::path target) : target_(std::move(target)) {}

  std::expected<void, std::string> install(const std::filesystem::path& package) override {
    if (target_.empty()) return std::unexpected(std::string("The installed program could not be found."));
    auto fresh = target_;
    fresh += ".new";
    if (auto copied = copy_executable(package, fresh); !copied) return copied;

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Output and error stay the program's; no other descriptor of ours (a
    // listening socket, the database) lives on in the launcher or in the
    // program it starts.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    auto pid_text = std::to_string(::getpid());
    std::string target = target_.string(), fresh_text = fresh.string();
    const char* argv[] = {"/bin/sh", "-c", kLauncher, "quillow-update", pid_text.c_str(), target.c_str(),
                          fresh_text.c_str(), nullptr};
    pid_t child = 0;
    int rc = posix_spawn(&child, "/bin/sh", &files, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      ::unlink(fresh.c_str());
      return std::unexpected("The update launcher could not be started: " + std::string(std::strerror(rc)));
    }
    return {};
  }

 private:
  std::filesystem::path target_;
};

}  // namespace

std::shared_ptr<UpdateInstaller> make_update_installer_for(std::filesystem::path installed_program) {
  return std::make_shared<SwapInstaller>(std::move(installed_program));
}

std::shared_ptr<UpdateInstaller> make_system_update_installer() {
  auto installed = installed_program_path();
  return make_update_installer_for(installed ? *installed : std::filesystem::path());
}

}  // namespace quillow::platform
