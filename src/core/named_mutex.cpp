#include <core/named_mutex.h>

#include <core/panic.h>

#include <config/build_settings.h>

#include <algorithm>

namespace quillow {

namespace {

// Trivially destructible, so locks taken by static destructors after the
// thread's own destructors ran are still counted. Past kKept locks only
// the count grows.
constexpr std::size_t kKept = 16;
thread_local const NamedMutex* t_held[kKept];
thread_local std::size_t t_count = 0;

void note_taken(const NamedMutex* mutex) {
  if (t_count < kKept) t_held[t_count] = mutex;
  ++t_count;
}

void note_released(const NamedMutex* mutex) {
  // Locks are usually released in reverse order, but need not be.
  const std::size_t kept = std::min(t_count, kKept);
  for (std::size_t i = kept; i-- > 0;) {
    if (t_held[i] != mutex) continue;
    std::copy(t_held + i + 1, t_held + kept, t_held + i);
    break;
  }
  if (t_count > 0) --t_count;
}

}  // namespace

void NamedMutex::lock() {
  mutex_.lock();
  note_taken(this);
}

bool NamedMutex::try_lock() {
  if (!mutex_.try_lock()) return false;
  note_taken(this);
  return true;
}

void NamedMutex::unlock() {
  note_released(this);
  mutex_.unlock();
}

std::string held_lock_names() {
  std::string names;
  for (std::size_t i = 0; i < std::min(t_count, kKept); ++i) {
    if (!names.empty()) names += ", ";
    names += t_held[i]->name();
  }
  if (t_count > kKept) names += " and " + std::to_string(t_count - kKept) + " more";
  return names;
}

void expect_no_held_lock(std::string_view waiting_for, std::source_location where) {
  if (t_count == 0) return;
  std::string message =
      "waiting for the main thread (" + std::string(waiting_for) + ") while holding " + held_lock_names();
  if (config::kDeveloperBuild) panic(std::move(message), where);
  report_panic(message, where.file_name(), where.line());
}

}  // namespace quillow
