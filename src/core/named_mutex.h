#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

namespace quillow {

// A mutex with a name, for the locks that order operations or guard state
// shared across threads. Each thread keeps the names of the ones it holds,
// so a wait for another thread can refuse to happen under one of them.
class NamedMutex {
 public:
  explicit NamedMutex(const char* name) : name_(name) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  const char* name() const { return name_; }

 private:
  std::mutex mutex_;
  const char* name_;
};

// The names of the named locks the calling thread holds, oldest first,
// joined by ", "; empty when it holds none.
std::string held_lock_names();

// Called before the calling thread waits for the main thread (`waiting_for`
// says for what). Holding a named lock there can freeze the program for
// good: the main thread may be waiting for that lock. A developer build
// panics naming the locks; a release build logs the panic entry and goes on.
void expect_no_held_lock(std::string_view waiting_for, std::source_location where = std::source_location::current());

}  // namespace quillow
