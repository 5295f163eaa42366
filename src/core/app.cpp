/*
 * Builds the application's folders, worker pools and process-wide handle. An App owns its Runtime,
 * making a default one if given none, and waits for its work before the state is destroyed.
 * Runtime keeps ordinary tasks, blocking work and timers on separate pools.
 */
#include <core/app.h>

#include <platform/paths.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>

namespace quillow {

namespace {
// Passes on the base folder's own error, so a folder that could not be resolved fails at first
// use.
template <class F>
Result<std::filesystem::path> below(const Result<std::filesystem::path>& base, F&& name) {
  if (!base) return std::unexpected(base.error());
  return *base / name;
}
}  // namespace

Result<std::filesystem::path> AppPaths::log_dir() const { return below(local, "logs"); }
Result<std::filesystem::path> AppPaths::pets_dir() const { return below(roaming, "pets"); }
Result<std::filesystem::path> AppPaths::updates_dir() const { return below(local, "updates"); }

AppPaths AppPaths::resolve(std::string_view identifier) {
  return AppPaths{platform::roaming_data_dir(identifier), platform::local_data_dir(identifier)};
}

void StateRegistry::missing(const char* type) {
  std::fprintf(stderr, "state of type %s looked up before it was registered\n", type);
  std::abort();
}

namespace {
// Above this many tasks at once, further tasks wait for a free thread.
constexpr unsigned kMaxTaskThreads = 64;
constexpr std::chrono::seconds kIdleTime{20};
}  // namespace

// The task limit is never below the number of workers kept. The blocking pool keeps none once they
// have been idle long enough.
Runtime::Runtime(unsigned kept_workers, unsigned blocking)
    : pool_(1),
      tasks_(kept_workers, std::max(kept_workers, kMaxTaskThreads), kIdleTime, "quillow-task"),
      blocking_(0, blocking, kIdleTime, "quillow-media") {
  // The pool has a single thread, so this handler is sure to name the right one.
  asio::post(pool_, [] { pthread_setname_np(pthread_self(), "quillow-timer"); });
}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> task) { tasks_.post(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

// Runs twice when an App goes: from its destructor, then from Runtime's own.
void Runtime::join() {
  tasks_.join();
  pool_.join();
  blocking_.join();
}

App::App(ShellRoles shell, AppPaths paths, std::unique_ptr<Runtime> runtime)
    : shell_(shell), paths_(std::move(paths)), runtime_(runtime ? std::move(runtime) : std::make_unique<Runtime>()) {}

// No task runs while the state goes; the pool itself goes after the state.
App::~App() { runtime_->join(); }

namespace {
std::mutex g_slot_mutex;
AppHandle g_slot;
}  // namespace

void store_app_handle(AppHandle app) {
  std::lock_guard lock(g_slot_mutex);
  // The first handle stays, and nothing here clears it, so the slot keeps that App alive until
  // static objects are destroyed.
  if (!g_slot) g_slot = std::move(app);
}

AppHandle stored_app_handle() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

}  // namespace quillow
