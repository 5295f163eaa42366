#pragma once

// Starts the built program under an X display with its own folders and a
// remote-debugging port, and talks to its pages. No Qt: the program is
// driven from outside, as a person and the window system would.

#include <support/cdp_client.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillow::testing {

using namespace std::chrono_literals;

// A child process in a process group of its own; killed with its group
// and reaped when the object goes.
class Process {
 public:
  static std::expected<Process, std::string> spawn(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env,
                                                   const std::filesystem::path& output);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // The exit code once the process has ended (128 + signal when killed).
  std::optional<int> poll();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void kill_group();
  // Asks the group to end (SIGTERM), killing it if it is still there after `grace`.
  void terminate_group(std::chrono::milliseconds grace);

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Polls `done` until it holds or the time is up.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = 100ms);

class RunningApp;

struct AppOptions {
  bool tray_host = true;  // start Debian's trayer on the display first
  // Runs before the program starts, with the home folder of the run.
  std::function<void(const std::filesystem::path& home)> prepare;
  // Runs once the display answers, before the program starts (a window manager
  // taking the screen); an error ends the start.
  std::function<std::expected<void, std::string>(RunningApp& run)> on_display;
  // The X display to use as it is; empty: an Xvfb of our own (see own_display).
  std::string display;
  // With no `display`: an Xvfb of our own even when $DISPLAY is set, so that
  // app tests run side by side and windows of programs run beside this one
  // never cover ours or take the focus. False: $DISPLAY when set.
  bool own_display = true;
  // The screen of that Xvfb: width x height x depth.
  std::string screen = "1920x1080x24";
  // A home folder of an earlier run to start in again; the caller removes
  // it. Empty: a fresh one, removed with the run.
  std::filesystem::path home;
  // More variables for the program (a service address, a session bus).
  // The run's own folders, display and debugging port are not replaced.
  std::map<std::string, std::string> environment;
};

// A home folder that outlives one run of the program, for programs started
// one after another or side by side; removed with the object.
struct KeptHome {
  KeptHome();
  ~KeptHome();
  std::filesystem::path path;
};

// What a process of a run is: "program" for `program`, else the engine
// helper's --type (with a utility's sub-type), else "other".
std::string engine_process_kind(pid_t pid, pid_t program);

class RunningApp {
 public:
  static std::expected<std::unique_ptr<RunningApp>, std::string> start(const AppOptions& options = {});
  // Starts it and waits until the engine lists its pages and these have loaded with their bridge.
  static std::expected<std::unique_ptr<RunningApp>, std::string> start_loaded(
      const AppOptions& options, const std::vector<std::string>& route_hashes);
  ~RunningApp();

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path pets_dir() const;
  // The roaming application folder: the database, the pets folder.
  std::filesystem::path roaming_dir() const;
  std::filesystem::path log_file() const;
  const std::string& display() const { return display_; }
  // The engine's remote-debugging port, for a session of one's own (events, tracing).
  int debug_port() const { return debug_port_; }
  bool tray_host_running() const { return tray_host_.has_value(); }
  // Whether a client owns the selection `prefix` + the screen's number (WM_S, _NET_WM_CM_S).
  bool selection_owned(const std::string& prefix) const;
  // Starts Debian's trayer on the program's display; true when it took the tray.
  bool start_tray_host();

  // The native log's messages, without their times.
  std::vector<std::string> log_lines() const;
  bool wait_for_log(const std::string& needle, std::chrono::milliseconds timeout) const;

  // Waits until the engine lists the seven pages.
  std::expected<std::vector<CdpTarget>, std::string> wait_for_pages(std::chrono::milliseconds timeout);
  // Waits until each of these pages has loaded with its bridge; false names none.
  bool wait_until_loaded(const std::vector<std::string>& route_hashes, std::chrono::milliseconds timeout = 30s);

  // Evaluates in the page whose address ends with "#" + `route_hash`
  // (for example "/pets").
  std::expected<Json, std::string> evaluate(const std::string& route_hash, const std::string& expression,
                                            std::chrono::milliseconds timeout = 10s);
  // One remote-debugging command in that page (for example "DOM.getDocument").
  std::expected<Json, std::string> call(const std::string& route_hash, const std::string& method,
                                        const Json& params = Json::object(), std::chrono::milliseconds timeout = 10s);
  // invoke(command, args) in that page: {ok, value} or {ok: false, error}.
  std::expected<Json, std::string> invoke(const std::string& route_hash, const std::string& command,
                                          const Json& args = Json::object());
  // What the engine reported against that page since it loaded: console
  // errors and failed assertions, uncaught exceptions and error entries of
  // its log (a failed load, a refused resource), one line each.
  std::expected<std::vector<std::string>, std::string> page_errors(const std::string& route_hash);

  std::optional<int> exit_code() { return program_->poll(); }
  pid_t program_pid() const { return program_->pid(); }
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) { return program_->wait_for(timeout); }

  // Processes still running with this run's environment; with
  // `program_only`, just the program and the engine's helpers (a session
  // bus that the desktop libraries started on their own is left out).
  std::vector<pid_t> leftover_processes(bool program_only = false) const;
  // The engine's renderer processes of this run.
  std::vector<pid_t> renderer_processes() const;
  // Every process under the program: the engine's zygotes and their forks.
  std::vector<pid_t> program_descendants() const;
  // The program's standard output and error, for failure messages.
  std::string output() const;

  // X helpers: visible windows of the program, as "id WxH+X+Y".
  struct XWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::vector<XWindow> visible_windows() const;
  std::optional<XWindow> tray_icon_window() const;
  std::optional<XWindow> window_of_size(int width, int height) const;
  bool send_close_request(unsigned long window) const;
  // The window's title as window managers show it (_NET_WM_NAME).
  std::optional<std::string> window_title(unsigned long window) const;
  // Gives the keyboard focus to `window`, or to the root window.
  bool set_input_focus(std::optional<unsigned long> window) const;
  int run_xdotool(const std::vector<std::string>& args) const;
  // Runs a program on the display; its output goes to `output`. Its exit code, -1 when it did not end in time.
  int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& output) const;
  // Starts a program on the display and leaves it running (a compositing manager).
  std::expected<Process, std::string> spawn_tool(const std::vector<std::string>& argv,
                                                 const std::filesystem::path& output) const;
  // Keeps such a program running as long as the run, ended after the program and before the X server.
  void keep(Process tool) { tools_.push_back(std::move(tool)); }

 private:
  RunningApp() = default;
  CdpSession* session_for(const std::string& route_hash);

  std::filesystem::path root_, home_;
  std::string display_;
  std::string marker_;
  int debug_port_ = 0;
  std::optional<Process> x_server_;
  std::optional<Process> tray_host_;
  std::vector<Process> tools_;
  std::optional<Process> program_;
  std::map<std::string, CdpSession> sessions_;
};

}  // namespace quillow::testing
