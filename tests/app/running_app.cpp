/*
 * Runs the desktop program as a real process on an X display and lets a test inspect and drive it.
 * RunningApp::start() lays out a scratch root and a home, borrows or starts a display, calls the
 * test's hooks and then spawns the program with a filtered environment and a debugging port. From
 * there the pages are reached through cached debugging sessions, the windows through short-lived X
 * connections and the processes through /proc. Process puts its child into a process group of its
 * own, and ~RunningApp ends the program first and the X server last before it deletes the root.
 * Waits poll through eventually(), so a condition given to it must bear being run repeatedly.
 */
#include "running_app.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillow::testing {

namespace fs = std::filesystem;

// Process -------------------------------------------------------------------

std::expected<Process, std::string> Process::spawn(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env, const fs::path& output) {
  // The child reads nothing, and its standard output and error share one file. O_APPEND keeps what
  // an earlier child wrote to the same log, which matters where start() and start_tray_host() try
  // again.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group whose id is the child's own pid. kill_group() and terminate_group()
  // rely on this when they signal -pid_.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  // The pointers borrow from argv and env, which must stay unchanged until the spawn call returns.
  // Both arrays need the closing null, and argv must hold at least the program name.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
  return Process(pid);
}

// The moved-from object gets pid -1, which makes its destructor do nothing. Otherwise the end of a
// temporary would kill the process that was just handed over.
Process::Process(Process&& other) noexcept : pid_(other.pid_), code_(other.code_) { other.pid_ = -1; }

// Dropping a Process ends a child that is still running, together with its group. After an exit
// seen by poll() the destructor sends no signal.
Process::~Process() {
  if (pid_ > 0 && !poll()) kill_group();
}

// The code is kept once found, because a child can be reaped a single time and a later waitpid
// would fail. A death by signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
// An empty result means no exit has been seen.
std::optional<int> Process::poll() {
  if (code_ || pid_ <= 0) return code_;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // A stop seen by a test that traces the program is no exit.
  if (r == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return code_;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
  // The result of the wait is dropped on purpose: the poll() below returns the stored code, or
  // checks one last time and stays empty on a timeout.
  eventually([this] { return poll().has_value(); }, timeout, 50ms);
  return poll();
}

// The signal goes out even if the exit code is already known, so members of the group that
// outlived their leader are reached as well.
void Process::kill_group() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // Reaping blocks until the killed child is gone and leaves no zombie. It is skipped when poll()
  // has already collected the child.
  if (!code_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) code_ = 128 + SIGKILL;
  }
}

// Gives the group a chance to clean up after itself. The grace period is measured on the leader
// alone: SIGKILL follows only if the leader has not ended by then.
void Process::terminate_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || poll()) return;
  ::kill(-pid_, SIGTERM);
  if (!wait_for(grace)) kill_group();
}

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
// With a quick condition, a timeout of 100 ms and steps of 50 ms, it is tested at about 0, 50 and
// 100 ms. A slow condition is not cut short and can stretch the wait past the timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// A home that outlives a single run: ~RunningApp deletes its own root, and this folder lies beside
// it, not in it. Passed as options.home, it carries data from one run to the next.
KeptHome::KeptHome()
    : path(fs::temp_directory_path() / ("quillow-kept-home-" + std::to_string(std::random_device{}()))) {
  fs::create_directories(path);
}

KeptHome::~KeptHome() {
  // The error_code form reports a failed removal without throwing, as a destructor must not throw.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Helpers -------------------------------------------------------------------

namespace {

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one. The
// socket is closed before the return, so the number is a pick and not a reservation. A failure
// gives 0.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

int free_display_number() {
  // A number is not taken again by this process: a server that just ended
  // may still be going away.
  static int next = 90;
  // Either file marks a number as taken. If 90 has a lock file and 91 has nothing, the result is
  // 91 and the next search starts at 92. Nothing is created here, so another process may pick the
  // same number; start() settles that through the lock file.
  for (int n = next; n < 400; ++n) {
    const auto lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(lock) && !fs::exists(socket)) {
      next = n + 1;
      return n;
    }
  }
  return -1;
}

std::string program_path() {
  // A variable that is set but empty counts as unset and leaves the path that was built in.
  if (const char* p = std::getenv("QUILLOW_APP_BINARY"); p && *p) return p;
  return QUILLOW_BINARY;
}

bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty entries in PATH are skipped, so the current directory is not searched through them.
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A file that is missing or cannot be read gives an empty string. The /proc walks, the lock file
// check and log_lines() count on this, since their files may vanish or not exist yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The run's environment: ours, less what would leak the user's folders,
// display or settings into the program.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  static const std::set<std::string> dropped = {"HOME",
                                                "XDG_DATA_HOME",
                                                "XDG_STATE_HOME",
                                                "XDG_CONFIG_HOME",
                                                "XDG_CACHE_HOME",
                                                "XDG_RUNTIME_DIR",
                                                "LOCALAPPDATA",
                                                "DISPLAY",
                                                "WAYLAND_DISPLAY",
                                                "QT_QPA_PLATFORM",
                                                "QTWEBENGINE_REMOTE_DEBUGGING",
                                                "QTWEBENGINE_CHROMIUM_FLAGS",
                                                "SENTRY_DSN",
                                                "QUILLOW_DEV_SERVER_URL"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    // An overridden name is left out here and added once below, so the child does not see it
    // twice. With DISPLAY=:0 outside and an override of :90, the child gets just DISPLAY=:90. A
    // dropped name returns only through an override.
    if (dropped.contains(name) || overrides.contains(name)) continue;
    env.push_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

// The program's windows come and go while a test walks them: a window gone
// between two requests is an error reply, not a reason to end the test run.
int tolerate_vanished_windows(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) return 0;
  // Other errors are printed but survived too: Xlib's default handler would end the whole test
  // process.
  std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  return 0;
}

// Owns one connection for the length of a scope. The display is null when the server cannot be
// reached, so users test it before the first request. The error handler is global to the process,
// hence the static that installs it once.
struct XConnection {
  explicit XConnection(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    static const bool installed = (XSetErrorHandler(tolerate_vanished_windows), true);
    (void)installed;
  }
  ~XConnection() {
    if (display) XCloseDisplay(display);
  }
  Display* display;
};

bool display_answers(const std::string& display_name) {
  XConnection x(display_name);
  return x.display != nullptr;
}

std::string random_suffix() {
  // Two random numbers in hex without padding, so the length of the suffix varies.
  std::random_device rd;
  std::ostringstream out;
  out << std::hex << rd() << rd();
  return out.str();
}

}  // namespace

// RunningApp -------------------------------------------------------------------

bool RunningApp::selection_owned(const std::string& prefix) const {
  XConnection x(display_);
  if (!x.display) return false;
  // The selection is named per screen: the prefix _NET_SYSTEM_TRAY_S on screen 0 becomes
  // _NET_SYSTEM_TRAY_S0. Its owner is None until a tray host claims it.
  const std::string selection = prefix + std::to_string(DefaultScreen(x.display));
  const Atom atom = XInternAtom(x.display, selection.c_str(), False);
  return XGetSelectionOwner(x.display, atom) != None;
}

// Returns false when trayer is not installed, cannot be spawned or fails to take the tray twice. A
// successful attempt fills tray_host_, which ends the loop.
bool RunningApp::start_tray_host() {
  // A tray host, given a second chance if it does not take the tray.
  for (int attempt = 0; attempt < 2 && program_on_path("trayer") && !tray_host_; ++attempt) {
    auto env = child_environment({{"DISPLAY", display_}, {"HOME", home_.string()}});
    auto tray = Process::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                "24", "--SetDockType", "false", "--SetPartialStrut", "false"},
                               env, root_ / "trayer.log");
    if (!tray) break;
    tray_host_.emplace(std::move(*tray));
    // A successful spawn says only that a process exists. Owning the tray selection is the proof
    // that icons can dock.
    if (!eventually([&] { return selection_owned("_NET_SYSTEM_TRAY_S"); }, 10s)) {
      std::fprintf(stderr, "trayer did not take the tray on %s (%s): %s\n", display_.c_str(),
                   tray_host_->poll() ? "ended" : "running", read_file(root_ / "trayer.log").c_str());
      // The reset kills the failed host and empties tray_host_, without which the loop would stop
      // and the function would report success.
      tray_host_.reset();
      std::this_thread::sleep_for(500ms);
    }
  }
  return tray_host_.has_value();
}

std::expected<std::unique_ptr<RunningApp>, std::string> RunningApp::start(const AppOptions& options) {
  // The half-built run is owned from the start, so each early error return goes through
  // ~RunningApp, which ends what was already started and deletes the root.
  std::unique_ptr<RunningApp> run(new RunningApp);
  run->root_ = fs::temp_directory_path() / ("quillow-app-test-" + random_suffix());
  run->home_ = options.home.empty() ? run->root_ / "home" : options.home;
  fs::create_directories(run->home_);
  fs::create_directories(run->root_ / "runtime");
  // The folder becomes XDG_RUNTIME_DIR, which has to be accessible to its owner alone.
  fs::permissions(run->root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // The root's random name doubles as the marker. The program gets it in QUILLOW_APP_TEST_RUN and
  // its helpers inherit it, which lets leftover_processes() find them.
  run->marker_ = run->root_.string();
  const auto base_env = child_environment({});

  // A display: the one we were given, else an Xvfb of our own.
  if (!options.display.empty()) {
    run->display_ = options.display;
  } else if (const char* d = std::getenv("DISPLAY"); d && *d && !options.own_display) {
    run->display_ = d;
  } else {
    // Tests start their servers at the same moment: a number counts as ours
    // only once its lock file names our server, else the next one is tried.
    bool ours = false;
    // Each round uses a new number, as free_display_number() moves on after a pick.
    for (int attempt = 0; attempt < 20 && !ours; ++attempt) {
      const int n = free_display_number();
      if (n < 0) return std::unexpected(std::string("no free X display number"));
      run->display_ = ":" + std::to_string(n);
      // No reset when a client disconnects: the readiness probe below is
      // the first client, and a resetting server refuses the next one.
      auto server =
          Process::spawn({"Xvfb", run->display_, "-screen", "0", options.screen, "-nolisten", "tcp", "-noreset"},
                         base_env, run->root_ / "xvfb.log");
      if (!server) return std::unexpected(server.error());
      const pid_t pid = server->pid();
      run->x_server_.emplace(std::move(*server));
      const std::string name = run->display_;
      const auto lock = "/tmp/.X" + std::to_string(n) + "-lock";
      // The lock file holds the server's pid padded with blanks: "      4711\n" is stripped and
      // read as 4711. A missing file reads as empty and gives 0, which equals no server's pid.
      auto lock_names_us = [&] {
        auto text = read_file(lock);
        text.erase(0, text.find_first_not_of(" \n"));
        return std::atoi(text.c_str()) == pid;
      };
      // Both tests are needed: a server of another test may answer on this number while ours has
      // failed to start.
      ours = eventually([&] { return display_answers(name) && lock_names_us(); }, 10s);
      if (!ours) run->x_server_.reset();
    }
    // The log holds the output of all attempts, since spawn() appends to it.
    if (!ours) return std::unexpected("Xvfb did not come up: " + read_file(run->root_ / "xvfb.log"));
  }

  // A missing tray does not fail the start; the run goes on without one.
  if (options.tray_host) (void)run->start_tray_host();

  // The order matters to the hooks. prepare can place files in the home before the program reads
  // them, and on_display finds the display, and the tray host if it came up, before the program
  // opens a window. An error from on_display abandons the start.
  if (options.prepare) options.prepare(run->home_);
  if (options.on_display) {
    if (auto ready = options.on_display(*run); !ready) return std::unexpected(ready.error());
  }

  // Picked just before the spawn to keep short the time in which another process could take the
  // port.
  run->debug_port_ = free_port();
  std::map<std::string, std::string> variables = {
      {"HOME", run->home_.string()},
      {"XDG_DATA_HOME", (run->home_ / "data").string()},
      {"XDG_STATE_HOME", (run->home_ / "state").string()},
      {"XDG_CONFIG_HOME", (run->home_ / "config").string()},
      {"XDG_CACHE_HOME", (run->home_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (run->root_ / "runtime").string()},
      {"LOCALAPPDATA", (run->home_ / "local").string()},
      {"DISPLAY", run->display_},
      {"QT_QPA_PLATFORM", "xcb"},
      {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(run->debug_port_)},
      {"QUILLOW_APP_TEST_RUN", run->marker_},
  };
  // insert() keeps keys that are already present, so a test can add variables but not replace
  // those above: a HOME in options.environment has no effect. It can bring back a name that
  // child_environment() drops, such as SENTRY_DSN.
  variables.insert(options.environment.begin(), options.environment.end());
  const auto env = child_environment(variables);
  auto program = Process::spawn({program_path()}, env, run->root_ / "program.log");
  if (!program) return std::unexpected(program.error());
  run->program_.emplace(std::move(*program));
  return run;
}

RunningApp::~RunningApp() {
  // The order follows who depends on whom. Sessions go before the program they talk to, and
  // program_ is reset only after leftover_processes() has used its pid. The X server ends after
  // its clients, and the root goes last because the logs lie in it. A home from options.home
  // outside the root is left alone.
  sessions_.clear();
  if (program_) program_->kill_group();
  // Engine helpers that outlived the program, found by our marker.
  for (pid_t pid : leftover_processes()) ::kill(pid, SIGKILL);
  program_.reset();
  // Asked to end, so that an X server removes its lock and socket.
  if (tray_host_) tray_host_->terminate_group(2s);
  tray_host_.reset();
  for (auto& tool : tools_) tool.terminate_group(2s);
  tools_.clear();
  if (x_server_) x_server_->terminate_group(5s);
  x_server_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// "data" here and "local" in log_file() must match the XDG_DATA_HOME and LOCALAPPDATA values that
// start() sets, or tests would look where the program does not write.
fs::path RunningApp::pets_dir() const { return home_ / "data" / "com.quillow.desktop" / "pets"; }

fs::path RunningApp::roaming_dir() const { return home_ / "data" / "com.quillow.desktop"; }

fs::path RunningApp::log_file() const {
  return home_ / "local" / "com.quillow.desktop" / "logs" / "pet-visibility.log";
}

std::vector<std::string> RunningApp::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(log_file()));
  std::string line;
  while (std::getline(in, line)) {
    // "<ms> <message>"; continuation lines of a backtrace have no time.
    auto space = line.find(' ');
    // "1200 pet shown" becomes "pet shown", as the part before the first blank is digits only. "at
    // main" and a line indented with blanks stay whole.
    const bool timed = space != std::string::npos && space > 0 &&
                       std::all_of(line.begin(), line.begin() + space, [](char c) { return c >= '0' && c <= '9'; });
    lines.push_back(timed ? line.substr(space + 1) : line);
  }
  return lines;
}

// The whole log is read again on each poll, so a line written before the call matches too. The
// needle is compared with the message after its time has been cut off.
bool RunningApp::wait_for_log(const std::string& needle, std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        auto lines = log_lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
      },
      timeout);
}

// Needs a spawned program, as program_ is used without a check; on_display runs too early for this
// call.
std::expected<std::vector<CdpTarget>, std::string> RunningApp::wait_for_pages(std::chrono::milliseconds timeout) {
  std::vector<CdpTarget> pages;
  std::string last_error = "no answer";
  const bool ok = eventually(
      [&] {
        // True here means "stop waiting", not success: a program that has ended will list no more
        // pages. The exit is therefore checked before ok below.
        if (program_->poll()) return true;
        auto targets = list_targets(debug_port_, 1s);
        if (!targets) {
          last_error = targets.error();
          return false;
        }
        // Each poll starts afresh, otherwise pages seen in earlier rounds would count towards the
        // seven again.
        pages.clear();
        for (auto& t : *targets) {
          if (t.type == "page") pages.push_back(t);
        }
        return pages.size() >= 7;
      },
      timeout, 200ms);
  if (auto code = program_->poll()) return std::unexpected("the program ended with " + std::to_string(*code));
  if (!ok)
    return std::unexpected("seven pages not listed in time (" + last_error + ", " + std::to_string(pages.size()) +
                           " pages)");
  return pages;
}

// The pointer leads into sessions_ and is dead once evaluate() or call() erases the entry, so it
// should not be kept. Null means no listing, no matching page or no connection. None of these is
// cached, so the next call tries again.
CdpSession* RunningApp::session_for(const std::string& route_hash) {
  if (auto it = sessions_.find(route_hash); it != sessions_.end()) return &it->second;
  auto targets = list_targets(debug_port_, 2s);
  if (!targets) return nullptr;
  for (const auto& t : *targets) {
    // The "#" anchors the comparison at the start of the fragment: the hash "pet" matches a URL
    // ending in "#pet" but not one ending in "#big-pet".
    if (t.type != "page" || !t.url.ends_with("#" + route_hash)) continue;
    auto session = CdpSession::connect(t.websocket_url);
    if (!session) return nullptr;
    return &sessions_.emplace(route_hash, std::move(*session)).first->second;
  }
  return nullptr;
}

std::expected<Json, std::string> RunningApp::evaluate(const std::string& route_hash, const std::string& expression,
                                                      std::chrono::milliseconds timeout) {
  CdpSession* session = session_for(route_hash);
  if (!session) return std::unexpected("no page at #" + route_hash);
  // The result is a value of its own and stays valid when the session is erased below. The test
  // for "websocket" depends on how the session words its errors; after other errors the session is
  // kept.
  auto result = session->evaluate(expression, timeout);
  // A session that broke is opened again on the next call.
  if (!result && result.error().starts_with("websocket")) sessions_.erase(route_hash);
  return result;
}

std::expected<Json, std::string> RunningApp::call(const std::string& route_hash, const std::string& method,
                                                  const Json& params, std::chrono::milliseconds timeout) {
  CdpSession* session = session_for(route_hash);
  if (!session) return std::unexpected("no page at #" + route_hash);
  // Sends a raw protocol method, with the same handling of broken sessions as evaluate().
  auto result = session->call(method, params, timeout);
  if (!result && result.error().starts_with("websocket")) sessions_.erase(route_hash);
  return result;
}

std::expected<std::unique_ptr<RunningApp>, std::string> RunningApp::start_loaded(
    const AppOptions& options, const std::vector<std::string>& route_hashes) {
  auto started = start(options);
  if (!started) return started;
  // On failure the program's output is copied into the error while the run still exists; its
  // destructor then deletes the log.
  if (auto pages = (*started)->wait_for_pages(60s); !pages)
    return std::unexpected(pages.error() + "\n" + (*started)->output());
  if (!(*started)->wait_until_loaded(route_hashes))
    return std::unexpected("pages did not load\n" + (*started)->output());
  return started;
}

bool RunningApp::wait_until_loaded(const std::vector<std::string>& route_hashes, std::chrono::milliseconds timeout) {
  // The timeout applies to each page in turn, so three pages at 10 s each may take about 30 s. The
  // first page that fails ends the wait.
  for (const auto& hash : route_hashes) {
    const bool loaded = eventually(
        [&] {
          // A complete document is not enough, as invoke() needs the IPC object too. An error,
          // such as a page not listed yet, counts as not loaded and is tried again.
          auto r = evaluate(hash, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
          return r && *r == true;
        },
        timeout, 200ms);
    if (!loaded) return false;
  }
  return true;
}

std::expected<Json, std::string> RunningApp::invoke(const std::string& route_hash, const std::string& command,
                                                    const Json& args) {
  // Dumping the command as JSON quotes and escapes it into a JavaScript string literal. Success
  // and rejection both settle to a plain object, so a refused command arrives as ok false and not
  // as a failed evaluation. undefined becomes null, since JSON would drop the key.
  const std::string expression = "window.__QUILLOW_IPC__.invoke(" + Json(command).dump() + ", " + args.dump() +
                                 ").then(v => ({ok: true, value: v === undefined ? null : v}), "
                                 "e => ({ok: false, error: e === undefined ? null : e}))";
  return evaluate(route_hash, expression);
}

namespace {

// A remote object as the console prints it: its value, else its description.
std::string remote_text(const Json& object) {
  // A string is given without quotes and other values as JSON. An object carrying neither value
  // nor description, as for undefined, falls back to its type.
  if (object.contains("value"))
    return object["value"].is_string() ? object["value"].get<std::string>() : object["value"].dump();
  return object.value("description", object.value("type", std::string("?")));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> RunningApp::page_errors(const std::string& route_hash) {
  CdpSession* session = session_for(route_hash);
  if (!session) return std::unexpected("no page at #" + route_hash);
  // Enabling the domains reports what the page logged before, as events.
  for (const char* domain : {"Runtime.enable", "Log.enable"}) {
    if (auto enabled = session->call(domain, Json::object(), 10s); !enabled) return std::unexpected(enabled.error());
  }
  // A round trip with a trivial expression: what the page sent ahead of this reply has arrived by
  // the time it returns.
  if (auto flushed = session->evaluate("0"); !flushed) return std::unexpected(flushed.error());
  std::vector<std::string> out;
  for (const auto& event : session->events()) {
    const std::string method = event.value("method", "");
    const Json& params = event.contains("params") ? event["params"] : Json::object();
    if (method == "Runtime.consoleAPICalled") {
      const std::string type = params.value("type", "");
      // Warnings and plain logs are no errors. A call of console.error("boom", 3) becomes
      // "console.error: boom 3".
      if (type != "error" && type != "assert") continue;
      std::string line = "console." + type + ":";
      for (const auto& arg : params.value("args", Json::array())) line += " " + remote_text(arg);
      out.push_back(line);
    } else if (method == "Runtime.exceptionThrown") {
      const Json details = params.value("exceptionDetails", Json::object());
      // The thrown object says more than the general text, which serves when no object came along.
      out.push_back("uncaught: " + (details.contains("exception") ? remote_text(details["exception"])
                                                                  : details.value("text", std::string("exception"))));
    } else if (method == "Log.entryAdded") {
      const Json entry = params.value("entry", Json::object());
      if (entry.value("level", "") != "error") continue;
      out.push_back("log " + entry.value("source", std::string("?")) + ": " + entry.value("text", std::string()) + " " +
                    entry.value("url", std::string()));
    }
  }
  return out;
}

std::vector<pid_t> RunningApp::program_descendants() const {
  // Found by their parents, not by their environment: the engine's zygote
  // writes its forks' titles over the environment.
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The name in parentheses may itself hold blanks and brackets, so the last ')' is the one to
    // trust. In "12 (a) b) S 77" the state S stands two characters after it and the parent 77
    // follows. Zombies, and processes that vanished and read as empty, are skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::istringstream rest(stat.substr(close + 3));
    pid_t parent = 0;
    rest >> parent;
    parents[std::stoi(name)] = parent;
  }
  std::vector<pid_t> out;
  if (!program_) return out;
  for (const auto& [pid, parent] : parents) {
    pid_t up = parent;
    // Climbs from parent to parent until the program is met. With program 100, helper 110 under it
    // and 120 under 110, the walk for 120 goes 110, 100 and lists it. An unknown parent becomes 0
    // and stops the walk. The limit ends it even if entries read at different moments form a ring.
    for (int depth = 0; depth < 8 && up > 1 && up != program_->pid(); ++depth)
      up = parents.contains(up) ? parents[up] : 0;
    if (up == program_->pid()) out.push_back(pid);
  }
  return out;
}

std::string engine_process_kind(pid_t pid, pid_t program) {
  if (pid == program) return "program";
  const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  auto value = [&](const std::string& key) -> std::string {
    const auto at = cmdline.find(key);
    if (at == std::string::npos) return {};
    // The length 2 is needed, as the literal would otherwise end at its NUL and give an empty set.
    // If no separator follows, the count is huge and substr() stops at the end of the text.
    const auto start = at + key.size();
    // The zygote's forks write their titles as one string: a blank ends a value too.
    return cmdline.substr(start, cmdline.find_first_of(std::string("\0 ", 2), start) - start);
  };
  std::string kind = value("--type=");
  if (kind.empty()) return "other";
  // A command line with --type=utility and --utility-sub-type=audio gives "utility:audio".
  if (const std::string sub = value("--utility-sub-type="); !sub.empty()) kind += ":" + sub;
  // A fork that kept its zygote's title (without a session bus the engine
  // adds to the environment its titles are written over, and writes none):
  // the sandboxed zygote forks renderers.
  if (kind == "zygote") {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    pid_t parent = 0;
    // Skips the state letter and reads the parent's pid after it; parent stays 0 if that fails.
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent);
    const std::string parent_cmdline = read_file("/proc/" + std::to_string(parent) + "/cmdline");
    if (parent_cmdline.find("--type=zygote") != std::string::npos)
      return parent_cmdline.find("--no-zygote-sandbox") == std::string::npos ? "renderer" : "zygote fork";
  }
  // A zygote whose parent is not itself a zygote is no fork and keeps its kind.
  return kind;
}

std::vector<pid_t> RunningApp::renderer_processes() const {
  std::vector<pid_t> out;
  // Without a program the list of descendants is empty, so program_ is not touched here.
  for (pid_t pid : program_descendants())
    if (engine_process_kind(pid, program_->pid()) == "renderer") out.push_back(pid);
  return out;
}

std::vector<pid_t> RunningApp::leftover_processes(bool program_only) const {
  std::vector<pid_t> out;
  // The X server, the tray host and the tools are spawned without this variable, so the search
  // finds the program and what it started.
  const std::string needle = "QUILLOW_APP_TEST_RUN=" + marker_;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = std::stoi(name);
    // Zombies keep no environment and hold nothing.
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    const std::string environment = read_file(entry.path() / "environ");
    std::size_t pos = 0;
    while ((pos = environment.find(needle, pos)) != std::string::npos) {
      const std::size_t end = pos + needle.size();
      // Entries in environ are separated by NUL, and the match must fill one entry. Otherwise a
      // marker ending in "ab1" would also match another run's "ab12". After a partial hit the
      // search goes on behind it.
      if ((pos == 0 || environment[pos - 1] == '\0') && (end == environment.size() || environment[end] == '\0')) {
        std::error_code link_error;
        // " (deleted)" follows the name of a binary built anew while it runs.
        auto exe = fs::read_symlink(entry.path() / "exe", link_error).filename().string();
        // The suffix is ten characters long: "quillow (deleted)" has 17 and is cut to the 7 of
        // "quillow".
        if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
        if (!program_only || exe == "quillow" || exe == "quillow_engine_floor" || exe == "QtWebEngineProcess")
          out.push_back(pid);
        break;
      }
      pos = end;
    }
  }
  // The engine's helpers that lost the marker to their titles, while the program runs.
  for (pid_t pid : program_descendants()) {
    // Helpers that kept the marker were found above and must not be listed twice.
    if (std::find(out.begin(), out.end(), pid) != out.end()) continue;
    std::error_code link_error;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", link_error).filename().string();
    if (!program_only || exe == "QtWebEngineProcess") out.push_back(pid);
  }
  return out;
}

// Standard output and error in one text, as spawn() joins them.
std::string RunningApp::output() const { return read_file(root_ / "program.log"); }

int RunningApp::run_xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, root_ / "xdotool.log");
}

std::expected<Process, std::string> RunningApp::spawn_tool(const std::vector<std::string>& argv,
                                                           const fs::path& output) const {
  // The caller must hold on to the returned Process for as long as the tool should run, since
  // dropping it kills the tool.
  return Process::spawn(argv, child_environment({{"DISPLAY", display_}}), output);
}

// Gives the tool's exit code, or -1 if it could not start or has not ended after 10 s. In the
// latter case the destructor of p kills it on return.
int RunningApp::run_tool(const std::vector<std::string>& argv, const fs::path& output) const {
  auto p = spawn_tool(argv, output);
  if (!p) return -1;
  auto code = p->wait_for(10s);
  return code.value_or(-1);
}

std::vector<RunningApp::XWindow> RunningApp::visible_windows() const {
  std::vector<XWindow> out;
  XConnection x(display_);
  if (!x.display || !program_) return out;
  // True asks for an existing atom only. None means that no client has named it yet, so no window
  // can carry a pid and the list stays empty.
  const Atom pid_atom = XInternAtom(x.display, "_NET_WM_PID", True);
  // Every mapped window of the program: top-level and docked tray icon.
  std::function<void(Window)> walk = [&](Window w) {
    Window root_return, parent_return, *children = nullptr;
    unsigned int count = 0;
    // A window that vanished in the meantime makes the query fail, and its branch is left out.
    if (!XQueryTree(x.display, w, &root_return, &parent_return, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      const Window c = children[i];
      XWindowAttributes attrs;
      if (XGetWindowAttributes(x.display, c, &attrs) && attrs.map_state == IsViewable && pid_atom != None) {
        Atom type;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x.display, c, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1) {
          // Xlib hands out 32-bit properties as an array of long, whatever the size of long, so
          // the value must not be read as a 32-bit integer.
          const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
          if (pid == program_->pid()) {
            int rx = 0, ry = 0;
            Window child;
            // The position in attrs is relative to the parent window, which may be a frame or the
            // tray. Translating the point 0,0 gives the place on the screen.
            XTranslateCoordinates(x.display, c, attrs.root, 0, 0, &rx, &ry, &child);
            out.push_back({c, rx, ry, attrs.width, attrs.height});
          }
        }
        if (data) XFree(data);
      }
      // The descent goes on whether or not this window matched, since the program's windows may
      // sit inside windows of other clients.
      walk(c);
    }
    if (children) XFree(children);
  };
  walk(DefaultRootWindow(x.display));
  return out;
}

std::optional<RunningApp::XWindow> RunningApp::tray_icon_window() const {
  for (const auto& w : visible_windows()) {
    // The tray host is started 24 pixels high, so a docked icon fits well within the limit. The
    // first small window in tree order is taken.
    if (w.width <= 64 && w.height <= 64) return w;
  }
  return std::nullopt;
}

std::optional<RunningApp::XWindow> RunningApp::window_of_size(int width, int height) const {
  for (const auto& w : visible_windows()) {
    // Both sizes must match exactly; of several equal windows the first in tree order is returned.
    if (w.width == width && w.height == height) return w;
  }
  return std::nullopt;
}

bool RunningApp::send_close_request(unsigned long window) const {
  XConnection x(display_);
  if (!x.display) return false;
  // What a window manager sends when the user closes a window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // True says that the request was formed, not that the window has closed.
  const bool sent = XSendEvent(x.display, window, False, NoEventMask, &event) != 0;
  XFlush(x.display);
  return sent;
}

std::optional<std::string> RunningApp::window_title(unsigned long window) const {
  XConnection x(display_);
  if (!x.display) return std::nullopt;
  const Atom name = XInternAtom(x.display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(x.display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  // The length counts units of four bytes, so up to 4096 bytes of the title are read. A missing
  // property, or one of another type, gives no title; an empty title gives an empty string.
  if (XGetWindowProperty(x.display, static_cast<Window>(window), name, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      type == utf8) {
    out = std::string(reinterpret_cast<const char*>(data), items);
  }
  if (data) XFree(data);
  return out;
}

bool RunningApp::set_input_focus(std::optional<unsigned long> window) const {
  XConnection x(display_);
  if (!x.display) return false;
  // Without a window the focus goes to the root, which takes it away from the program's windows.
  const Window target = window ? static_cast<Window>(*window) : DefaultRootWindow(x.display);
  XSetInputFocus(x.display, target, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the request, so the caller's next look sees the new focus.
  // A window that is gone or not viewable raises an error that the handler swallows, and the
  // result is still true.
  XSync(x.display, False);
  return true;
}

}  // namespace quillow::testing
