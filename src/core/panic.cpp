#include <core/panic.h>

#include <core/app.h>
#include <core/native_log.h>
#include <core/text.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <platform/paths.h>
#include <time.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace quillow {

namespace {

std::mutex g_hook_mutex;
std::shared_ptr<const App> g_hook_app;  // empty: the environment route

void write_entry(const std::string& entry) {
  std::shared_ptr<const App> app;
  {
    std::lock_guard lock(g_hook_mutex);
    app = g_hook_app;
  }
  if (app) native_log(*app, trim(entry));
  else native_log_fallback(entry);
}

[[noreturn]] void on_terminate() {
  std::string message(kNonTextPanic);
  std::string file = "<unknown>";
  unsigned line = 0;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic& p) {
      message = p.what();
      file = p.where().file_name();
      line = p.where().line();
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s;
    } catch (...) {
    }
  } else {
    message = "std::terminate called without an active exception";
  }
  report_panic(message, file, line);
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

// What the fatal-signal handler needs, prepared beforehand: it may only make
// async-signal-safe calls (no allocation, no lock, no file system lookup).
std::atomic<int> g_signal_log_fd{-1};

constexpr std::size_t kSignalStackSize = 64 * 1024;

// Opens the log the handler appends to, replacing an earlier one.
void open_signal_log(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  int fd = ::open((folder / kNativeLogName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  int old = g_signal_log_fd.exchange(fd);
  if (old >= 0) ::close(old);
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Decimal digits of `value` into `out` (at least 21 bytes); the length.
std::size_t format_decimal(char* out, unsigned long long value) {
  char digits[21];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

void on_fatal_signal(int signo) {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    const int fd = g_signal_log_fd.load();
    // "<ms> [panic] fatal signal <n> (<NAME>) at <signal>:0" then the frames.
    char line[160];
    std::size_t len = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long ms = now.tv_sec < 0 ? 0 : static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    len += format_decimal(line + len, static_cast<unsigned long long>(ms));
    auto put = [&](const char* text) {
      for (; *text && len < sizeof line - 1; ++text) line[len++] = *text;
    };
    put(" [panic] fatal signal ");
    len += format_decimal(line + len, static_cast<unsigned long long>(signo));
    put(" (");
    const char* name = sigabbrev_np(signo);
    put(name ? name : "?");
    put(") at <signal>:0\n");
    for (int out : {fd, STDERR_FILENO}) {
      if (out < 0) continue;
      write_all(out, line, len);
      void* frames[64];
      int count = ::backtrace(frames, 64);
      ::backtrace_symbols_fd(frames, count, out);
    }
  }
  // The default action ends the process as the signal says (core, status).
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

// Handlers run on a stack of their own, so a stack overflow still leaves
// its entry. Threads other than the one installing use their own stack.
void install_signal_handlers() {
  static char alternate[kSignalStackSize];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  // backtrace loads its unwinder on first use, which allocates: not in the handler.
  void* warm[1];
  (void)::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signo, &action, nullptr);
}

}  // namespace

void install_thread_signal_stack() {
  struct ThreadStack {
    std::unique_ptr<char[]> memory;
    ThreadStack() : memory(new char[kSignalStackSize]) {
      stack_t stack{};
      stack.ss_sp = memory.get();
      stack.ss_size = kSignalStackSize;
      ::sigaltstack(&stack, nullptr);
    }
    ~ThreadStack() {
      // Off before the memory goes.
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
  };
  thread_local ThreadStack stack;
  (void)stack;
}

std::string capture_backtrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "  ";
    out += std::to_string(i);
    out += ": ";
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);
  return out;
}

std::string compose_panic_entry(std::string_view message, std::string_view file, unsigned line,
                                std::string_view backtrace) {
  std::string entry = "[panic] ";
  entry += message;
  entry += " at ";
  entry += file;
  entry += ':';
  entry += std::to_string(line);
  entry += '\n';
  entry += backtrace;
  // Trailing white space goes with the rest of the message.
  return std::string(trim(entry));
}

void report_panic(std::string_view message, std::string_view file, unsigned line) {
  write_entry(compose_panic_entry(message, file, line, capture_backtrace()));
}

void install_panic_logger() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::set_terminate(on_terminate);
    if (auto local = platform::local_data_dir("com.quillow.desktop")) open_signal_log(*local / "logs");
    install_signal_handlers();
  });
}

void install_log_panic(const App& app) {
  install_panic_logger();
  if (auto folder = app.paths().log_dir()) open_signal_log(*folder);
  std::lock_guard lock(g_hook_mutex);
  g_hook_app = app.shared_from_this();
}

void panic(std::string message, std::source_location where) {
  report_panic(message, where.file_name(), where.line());
  std::_Exit(101);
}

}  // namespace quillow
