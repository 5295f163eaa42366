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

void on_fatal_signal(int signo) {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    std::string message = "fatal signal ";
    message += std::to_string(signo);
    message += " (";
    message += sigabbrev_np(signo) ? sigabbrev_np(signo) : "?";
    message += ")";
    report_panic(message, "<signal>", 0);
  }
  std::signal(signo, SIG_DFL);
  std::raise(signo);
}

}  // namespace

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
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signo, on_fatal_signal);
  });
}

void install_log_panic(const App& app) {
  install_panic_logger();
  std::lock_guard lock(g_hook_mutex);
  g_hook_app = app.shared_from_this();
}

void panic(std::string message, std::source_location where) {
  report_panic(message, where.file_name(), where.line());
  std::_Exit(101);
}

}  // namespace quillow
