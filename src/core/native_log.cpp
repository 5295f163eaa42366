/*
 * Writes log entries to a file and debug lines to standard error. A boot message goes through
 * log_session_line, which picks the application's folder or the environment route; both end in
 * append_native_log, which drops the entry when the folder or file cannot be used. Debug output
 * takes a separate path, behind a switch read once from the environment.
 */
#include <core/native_log.h>

#include <core/app.h>
#include <core/text.h>
#include <platform/paths.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quillow {

namespace {
constexpr std::string_view kIdentifier = "com.quillow.desktop";

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

void write_stderr(std::string_view text) {
  // A missing or broken standard error is ignored.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void append_native_log(const std::filesystem::path& folder, std::string_view message) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An error is tolerated when the folder exists all the same; this second call also resets ec.
  if (ec && !std::filesystem::is_directory(folder, ec)) return;
  const auto file = folder / kNativeLogName;
  auto size = std::filesystem::file_size(file, ec);
  // A file not created yet sets ec and has no usable size, so ec is tested first. Exactly 2097152
  // bytes stays; one more rotates.
  if (!ec && size > kNativeLogRotateBytes) {
    auto old = file;
    old += ".old";
    // Renaming replaces an earlier ".old", so one old log is kept at most.
    std::filesystem::rename(file, old, ec);  // on failure the entry goes to the large file
  }
  std::string entry = std::to_string(now_ms());
  entry += ' ';
  entry += trim(message);
  entry += '\n';
  // One write per entry keeps concurrent entries whole.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* data = entry.data();
  std::size_t left = entry.size();
  // Normally one pass; a short write continues with the rest, and an error abandons it.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void native_log_fallback(std::string_view message) {
  auto local = platform::local_data_dir(kIdentifier);
  if (!local) return;
  append_native_log(*local / "logs", message);
}

void native_log(const App& app, std::string_view message) {
  // Both routes name the same folder here, so the environment route is
  // taken only when the application's folder cannot be resolved.
  auto dir = app.paths().log_dir();
  if (dir) append_native_log(*dir, trim(message));
  else native_log_fallback(trim(message));
}

void log_session_line(std::string_view line) {
  auto trimmed = trim(line);
  // With a handle the line is logged without the "[session] " mark, so the mark shows which
  // entries came before setup stored it.
  if (auto app = stored_app_handle()) {
    native_log(*app, trimmed);
    return;
  }
  std::string entry = "[session] ";
  entry += trimmed;
  native_log_fallback(entry);
}

void boot_log(std::string_view message) {
  std::string line = "[boot] ";
  line += message;
  log_session_line(line);
  debug_line("[quillow]", line);
}

bool debug_value_enables(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  if (v == "1") return true;
  // Past this test the value has exactly four characters, so the loop can index both texts: "TRUE"
  // enables, "yes" does not.
  if (v.size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

bool debug_enabled() {
  static std::atomic<bool> decided{false};
  static std::atomic<int> answer{-1};
  // The exchange lets one thread alone read the environment. `answer` stays -1 until that thread
  // stores 0 or 1, which it does before printing, so waiting threads are not held up by the
  // output.
  if (!decided.exchange(true)) {
    bool on = debug_value_enables(std::getenv("QUILLOW_DEBUG"));
    answer.store(on ? 1 : 0);
    if (on) write_stderr("[quillow] QUILLOW_DEBUG=1 \u2014 debug logs enabled\n");
    return on;
  }
  // Another thread may be deciding right now; wait for its answer.
  int value;
  while ((value = answer.load()) < 0) std::this_thread::yield();
  return value == 1;
}

void debug_line(std::string_view tag, std::string_view text) {
  if (!debug_enabled()) return;
  std::string line(tag);
  line += ' ';
  line += text;
  line += '\n';
  write_stderr(line);
}

std::string preview_value(std::string_view value) {
  auto trimmed = trim(value);
  if (trimmed.empty()) return "(empty)";
  std::string out(utf8_prefix(trimmed, 8));
  // The mark is added even when nothing was cut: "abc" becomes "abc…".
  out += "\u2026";
  return out;
}

}  // namespace quillow
