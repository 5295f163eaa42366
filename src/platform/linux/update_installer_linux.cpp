#include <platform/update_installer.h>

#include <platform/paths.h>

#include <cerrno>
#include <cstdlib>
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
// $3 the new file, $4 the seconds the new program has to say it is up, $5
// the seconds it must then stay up. Paths arrive as arguments, never inside
// the script text. The program it starts writes where the old one's output
// went. The old file is kept until the new program has said it is up (it
// creates the file named by QUILLOW_UPDATE_READY_FILE) and stayed up; a new
// program that exits first, or stays silent, is replaced by the old again.
// An exit with status 0 after it said it is up is the user quitting.
constexpr const char* kLauncher = R"sh(
pid=$1; target=$2; fresh=$3; ready_limit=$4; settle=$5
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1)); [ "$i" -gt 600 ] && exit 1
  sleep 0.1
done
dir=$(mktemp -d) || { "$target" </dev/null & exit 1; }
if ! mv -f "$target" "$target.old"; then rm -rf "$dir"; "$target" </dev/null & exit 1; fi
if ! mv -f "$fresh" "$target"; then mv -f "$target.old" "$target"; rm -rf "$dir"; "$target" </dev/null & exit 1; fi
# The watcher is the new program's parent: it alone learns how it ended.
(
  QUILLOW_UPDATE_READY_FILE="$dir/ready" "$target" </dev/null &
  echo $! > "$dir/pid.part" && mv -f "$dir/pid.part" "$dir/pid"
  wait $!
  echo $? > "$dir/status.part" && mv -f "$dir/status.part" "$dir/status"
) &
watcher=$!
outcome=
i=0
while [ -z "$outcome" ]; do
  if [ -e "$dir/ready" ]; then outcome=up
  elif [ -e "$dir/status" ]; then outcome=failed
  elif [ "$i" -ge $((ready_limit * 10)) ]; then outcome=silent
  else i=$((i + 1)); sleep 0.1
  fi
done
i=0
while [ "$outcome" = up ] && [ "$i" -lt $((settle * 10)) ]; do
  if [ -e "$dir/status" ]; then
    [ "$(cat "$dir/status")" = 0 ] || outcome=failed
    break
  fi
  i=$((i + 1)); sleep 0.1
done
if [ "$outcome" = silent ]; then
  i=0
  while [ ! -e "$dir/pid" ] && [ ! -e "$dir/status" ] && [ "$i" -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
  started=$(cat "$dir/pid" 2>/dev/null)
  [ -n "$started" ] && kill -TERM "$started" 2>/dev/null
  i=0
  while [ ! -e "$dir/status" ] && [ "$i" -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
  [ -e "$dir/status" ] || { [ -n "$started" ] && kill -KILL "$started" 2>/dev/null; }
  wait "$watcher"
fi
if [ "$outcome" = up ]; then
  rm -f "$target.old"
  kill "$watcher" 2>/dev/null
else
  wait "$watcher"
  mv -f "$target.old" "$target" && "$target" </dev/null &
fi
rm -rf "$dir"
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
  SwapInstaller(std::filesystem::path target, UpdateLaunchLimits limits)
      : target_(std::move(target)), limits_(limits) {}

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
    auto ready_text = std::to_string(limits_.ready.count()), settle_text = std::to_string(limits_.settle.count());
    const char* argv[] = {"/bin/sh",           "-c",           kLauncher,          "quillow-update",
                          pid_text.c_str(),    target.c_str(), fresh_text.c_str(), ready_text.c_str(),
                          settle_text.c_str(), nullptr};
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
  UpdateLaunchLimits limits_;
};

}  // namespace

std::shared_ptr<UpdateInstaller> make_update_installer_for(std::filesystem::path installed_program,
                                                           UpdateLaunchLimits limits) {
  return std::make_shared<SwapInstaller>(std::move(installed_program), limits);
}

void signal_update_ready() {
  const char* path = std::getenv(kUpdateReadyVariable);
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<UpdateInstaller> make_system_update_installer() {
  auto installed = installed_program_path();
  return make_update_installer_for(installed ? *installed : std::filesystem::path());
}

}  // namespace quillow::platform
