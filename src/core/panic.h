#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quillow {

class App;

// An error that ends the process: thrown by `panic`, or any exception that
// escapes, `std::terminate`, or a fatal signal. Each is written to the native
// log as "[panic] <message> at <file>:<line>\n<backtrace>".
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

inline constexpr std::string_view kNonTextPanic = "Box<dyn Any> (panic payload is not text)";

// "[panic] " + message + " at " + file + ":" + line + "\n" + backtrace.
std::string compose_panic_entry(std::string_view message, std::string_view file, unsigned line,
                                std::string_view backtrace);
std::string capture_backtrace();

// Installs the environment-route panic logger (once per process): terminate
// handler and fatal-signal handlers.
void install_panic_logger();

// Gives the calling thread an alternate stack for the fatal-signal handler
// (the installing thread has one already), so a stack overflow on it still
// leaves its entry. Freed when the thread ends.
void install_thread_signal_stack();

// Replaces it with the hook that writes through the application's folder.
void install_log_panic(const App& app);

// Writes a panic entry through the current hook and ends the process.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Writes a panic entry through the current hook (the process goes on).
void report_panic(std::string_view message, std::string_view file, unsigned line);

}  // namespace quillow
