#include <shell/run.h>

#include <shell/engine_config.h>
#include <shell/file_dialogs_qt.h>
#include <shell/page_policy.h>
#include <shell/qt_shell.h>
#include <shell/schemes.h>
#include <shell/tray_icon.h>

#include <app/crash_reporting.h>
#include <app/page_recovery.h>
#include <app/setup.h>
#include <app/tray.h>
#include <app/window_events.h>
#include <config/app_config.h>
#include <config/assets.h>
#include <config/permissions.h>
#include <core/named_mutex.h>
#include <core/native_log.h>
#include <core/panic.h>
#include <core/router.h>
#include <platform/memory.h>
#include <platform/paths.h>
#include <platform/single_instance.h>
#include <store/database.h>
#include <window/pet_visibility.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace quillow {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;
// The exit code when the program cannot start or cannot go on showing its pages.
constexpr int kStartUpFailed = 101;

// No crash-reporting client is built into this program: the settings are
// read and checked, and nothing is sent anywhere.
class NoCrashReporter final : public CrashReporter {
 public:
  void start(const CrashReporterSettings& settings) override {
    // The release only: the DSN holds a key and is never written out.
    debug_line("[quillow]", "crash reporting requested for " + settings.release + "; no client is built in");
  }
};

struct ConfigJob {
  bool ok = false;
};

// Builds everything the configuration is made of, so that later readers
// only find it. Runs on its own thread with a large stack.
void* build_configuration(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    (void)config::window_records();
    (void)config::embedded_assets();
    (void)config::granted_shell_commands();
    (void)config::granted_windows();
    (void)config::build_settings();
    (void)config::updater_endpoints();
    job->ok = true;
  } catch (const std::exception& e) {
    report_panic(e.what(), __FILE__, __LINE__);
  } catch (...) {
    report_panic(kNonTextPanic, __FILE__, __LINE__);
  }
  return nullptr;
}

void configure_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackBytes);
  ConfigJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_configuration, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("failed to spawn the configuration thread: " + std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fputs("creating the application configuration failed\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
}

QtMessageHandler g_default_messages = nullptr;

// While the application object is built, a fatal Qt error (no display, no
// platform plugin) ends start-up as a failure to build the shell.
// Where the native log is, for the person reading a start-up failure.
std::string log_location(const App* app) {
  auto folder = app ? app->paths().log_dir() : platform::local_data_dir(config::kIdentifier);
  if (!folder) return "(no log folder: " + folder.error() + ")";
  return ((app ? *folder : *folder / "logs") / kNativeLogName).string();
}

// Told to the person, not only to the log (which may be the very thing that
// cannot be written): on standard error, and in a message box while the
// display is there.
void tell_person(const std::string& console_text, const std::string& headline, const std::string& detail,
                 bool display) {
  std::fprintf(stderr, "%s\n", console_text.c_str());
  std::fflush(stderr);
  if (!display) return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillow"), QString::fromStdString(headline),
                  QMessageBox::Close);
  box.setInformativeText(QString::fromStdString(detail));
  box.exec();
}

void report_start_up_failure(const App* app, const std::string& error, bool display) {
  const std::string log = "The log is at " + log_location(app);
  tell_person("Quillow could not start: " + error + "\n" + log, "Quillow could not start.", error + "\n\n" + log,
              display);
}

// The program ran, but its pages cannot be shown any more.
void report_pages_failing(const App* app, const std::string& reason) {
  const std::string log = "The log is at " + log_location(app);
  const std::string headline = "Quillow stopped because its pages kept failing.";
  tell_person("Quillow stopped because its pages kept failing: " + reason + "\n" + log, headline,
              "Start Quillow again. (" + reason + ")\n\n" + log, true);
}

void building_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    report_start_up_failure(nullptr, message.toStdString(), false);
    panic("error while building zonel application: " + message.toStdString());
  }
  if (g_default_messages) g_default_messages(type, context, message);
}

// Quit signals reach the main thread through a pipe: the handler may only
// write(2); the loop then quits as the tray's Quit does.
int g_quit_pipe[2] = {-1, -1};

void on_quit_signal(int signo) {
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  (void)!::write(g_quit_pipe[1], &byte, 1);
  errno = saved;
}

// A later start of the program asks this one to show its control panel. The
// request counts as taken once the main thread runs it.
using ShowRequest = std::function<void(platform::InstanceRequestTaken)>;
NamedMutex g_show_mutex{"second start lock"};
ShowRequest g_show_control_panel;
std::vector<platform::InstanceRequestTaken> g_show_pending;  // asked before the application existed

void on_second_start(platform::InstanceRequestTaken taken) {
  ShowRequest show;
  {
    std::lock_guard lock(g_show_mutex);
    show = g_show_control_panel;
    if (!show) g_show_pending.push_back(std::move(taken));
  }
  if (show) show(std::move(taken));
}

// Ends a start before it touches the database, telling the person why.
[[noreturn]] void stop_this_start(const std::string& headline, const std::string& detail) {
  const char* display = std::getenv("DISPLAY");
  const bool shown = display && *display;
  if (shown) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A display that cannot be reached leaves the console text only.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
      if (type == QtFatalMsg) std::_Exit(kStartUpFailed);
    });
    static int argc = 1;
    static char program[] = "quillow";
    static char* argv[] = {program, nullptr};
    QApplication application(argc, argv);
    tell_person(headline + " " + detail, headline, detail, true);
  } else {
    tell_person(headline + " " + detail, headline, detail, false);
  }
  std::fflush(nullptr);
  std::_Exit(kStartUpFailed);
}

// The running program holds the claim but does not answer (stopped, in a
// debugger, swapped out): two programs on one database would damage it.
[[noreturn]] void refuse_second_start() {
  native_log_fallback("[native] second-instance not-answering");
  stop_this_start("Quillow is already running but is not answering.",
                  "This start was stopped so that two copies never use the same data. "
                  "Wait for the running Quillow, or end it, then start Quillow again.");
}

// Without the claim nothing keeps a second program off the same database.
[[noreturn]] void refuse_unclaimed_start(const std::string& error) {
  native_log_fallback("[native] single-instance unavailable " + error);
  stop_this_start("Quillow could not make sure that it runs only once.",
                  "This start was stopped so that two copies never use the same data. The reason: " + error);
}

std::string signal_name(int signo) {
  if (signo >= SIGRTMIN && signo <= SIGRTMAX) return "RTMIN+" + std::to_string(signo - SIGRTMIN);
  const char* name = sigabbrev_np(signo);
  return name ? name : std::to_string(signo);
}

void install_quit_signals(const std::shared_ptr<App>& app, QObject* owner) {
  if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_quit_pipe[0], QSocketNotifier::Read, owner);
  std::weak_ptr<App> weak = app;
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [weak] {
    char byte = 0;
    int signo = 0;
    while (::read(g_quit_pipe[0], &byte, 1) == 1) signo = byte;
    auto a = weak.lock();
    if (!a || signo == 0) return;
    native_log(*a, "[native] quit-signal " + signal_name(signo));
    finish_pet_exit(*a);
  });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Every signal whose default would end the process at once (a closed
  // terminal, a logout, a stray kill -USR1, an expired limit) quits in order
  // as SIGTERM does, so the database is closed and nothing is left half
  // written. The crash signals keep the crash path; SIGPIPE is only a write
  // to a closed pipe, which then fails with EPIPE.
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGSTKFLT, SIGXCPU, SIGXFSZ})
    ::sigaction(signo, &action, nullptr);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) ::sigaction(signo, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void run() {
  // Before any thread: a window's pictures (megabytes each) are mapped apart
  // and leave the process when freed, instead of raising the allocator's
  // bound and staying in its pools.
  platform::map_large_blocks_apart();
  NoCrashReporter reporter;
  (void)init_crash_reporting(reporter);
  install_panic_logger();
  native_log_fallback(process_start_line());

  // One program per user: a second start hands over before it touches the
  // database or the page storage, and ends with code 0; while the running
  // one holds the claim but does not answer, or when no claim can be made,
  // it never starts at all.
  {
    auto local = platform::local_data_dir(config::kIdentifier);
    if (!local) refuse_unclaimed_start(local.error());
    auto claim = platform::claim_single_instance(*local, on_second_start);
    if (!claim) refuse_unclaimed_start(claim.error());
    if (*claim == platform::InstanceRole::handed_over) {
      native_log_fallback("[native] second-instance handed-over");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (*claim == platform::InstanceRole::not_answering) refuse_second_start();
  }

  configure_on_large_stack();

  shell::configure_engine();
  shell::register_url_schemes();
  QCoreApplication::setApplicationName(QStringLiteral("quillow"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(config::kVersion.data(), config::kVersion.size()));
  // No display name: Qt would append it to every window title the page sets.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(config::kIdentifier.data(), config::kIdentifier.size()));

  // Qt keeps references to these for the life of the application.
  static int argc = 1;
  static char program[] = "quillow";
  static char* argv[] = {program, nullptr};
  // The engine prints its whole start-up configuration unless told otherwise.
  if (!std::getenv("QT_LOGGING_RULES"))
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  g_default_messages = qInstallMessageHandler(building_messages);
  auto* application = new QApplication(argc, argv);
  qInstallMessageHandler(g_default_messages);
  native_log_fallback("[native] renderer " + shell::choose_renderer());
  // Closing a window never ends the program; only an exit request does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(shell::paw_icon());

  // Held until the process ends: tasks and threads keep copies of the
  // handle and a reference to the router.
  auto* qt_shell = new shell::QtShell;
  auto app = std::make_shared<App>(qt_shell->roles(), AppPaths::resolve(config::kIdentifier));
  app->state().manage<FileDialogs>(std::make_shared<shell::QtFileDialogs>(qt_shell->core()));
  auto* router = new Router;
  register_commands(*router);
  std::weak_ptr<App> weak = app;
  qt_shell->attach(app, router, [weak](const std::string& label) {
    auto a = weak.lock();
    return a && hide_control_panel_on_close(*a, label);
  });

  install_quit_signals(app, application);
  qt_shell->windows().recovery().on_renderer_ended(
      [weak] {
        if (auto a = weak.lock()) prepare_pages_for_reload(*a);
      },
      [weak](const std::string& reason) {
        auto a = weak.lock();
        report_pages_failing(a.get(), reason);
        if (a) a->main_loop().exit(kStartUpFailed);
        else std::_Exit(kStartUpFailed);
      });
  {
    ShowRequest show = [weak](platform::InstanceRequestTaken taken) {
      auto a = weak.lock();
      if (!a) return;
      a->main_loop().post([a, taken = std::move(taken)] {
        taken();
        native_log(*a, "[native] second-instance show-control-panel");
        (void)window::show_control_panel_window(*a);
      });
    };
    std::vector<platform::InstanceRequestTaken> pending;
    {
      std::lock_guard lock(g_show_mutex);
      g_show_control_panel = show;
      pending = std::exchange(g_show_pending, {});
    }
    // Taken here, on the main thread: the loop that shows the panel starts next.
    for (auto& taken : pending) taken();
    if (!pending.empty()) show([] {});
  }

  // Setup runs once the loop starts, before anything else it handles.
  QTimer::singleShot(0, application, [app] {
    auto done = setup_application(*app);
    if (!done) {
      // Logged first: the person may take a while to close the box.
      report_panic("Failed to setup app: error encountered during setup hook: " + done.error(), __FILE__, __LINE__);
      report_start_up_failure(app.get(), done.error(), true);
      std::fflush(nullptr);
      std::_Exit(101);
    }
  });

  const int code = QApplication::exec();

  // The pages and the profile are closed so that the engine writes what it
  // holds (local storage); background work is not waited for.
  qt_shell->shut_down();
  // Closing the connection checkpoints the write-ahead log into the file.
  if (auto database = app->state().try_get<store::Database>()) (void)store::close_database_for_update(*database);
  delete application;
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quillow
