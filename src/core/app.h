#pragma once

#include <core/shell.h>
#include <core/task_pool.h>
#include <core/update_gate.h>

#include <asio/thread_pool.hpp>
#include <asio/post.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quillow {

class Router;

// The folders the application works in, resolved once from the identifier.
struct AppPaths {
  Result<std::filesystem::path> roaming;  // database, pets, list caches
  Result<std::filesystem::path> local;    // logs, updates

  Result<std::filesystem::path> log_dir() const;
  Result<std::filesystem::path> pets_dir() const;
  Result<std::filesystem::path> updates_dir() const;

  static AppPaths resolve(std::string_view identifier);
};

// One value per type, looked up by type. Registering a type twice keeps the
// first value. Values live until the registry is dropped.
class StateRegistry {
 public:
  template <class T>
  std::shared_ptr<T> manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::move(value));
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A lookup before registration is a programming error.
  template <class T>
  T& get() const {
    auto value = try_get<T>();
    if (!value) missing(typeid(T).name());
    return *value;
  }

 private:
  [[noreturn]] static void missing(const char* type);

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Worker threads for task commands, the boot pipeline, polling and service
// requests; a separate pool for blocking media work. `spawn` starts another
// thread when every worker is busy, so a task never waits behind requests
// that hang; `pool()` is the executor for timers, one thread, so a timer's
// handler only hands its work on. Threads start on first use, and idle ones
// above `kept_workers` (none of the media pool's) end.
class Runtime {
 public:
  explicit Runtime(unsigned kept_workers = 1, unsigned blocking = 2);
  ~Runtime();

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  asio::thread_pool& pool() { return pool_; }
  void join();

 private:
  asio::thread_pool pool_;
  TaskPool tasks_;
  TaskPool blocking_;
};

// The application handle: the shell's roles, folders, state registry and runtime.
// Tasks and threads hold their own copy (`AppHandle`).
class App : public std::enable_shared_from_this<App> {
 public:
  App(ShellRoles shell, AppPaths paths, std::unique_ptr<Runtime> runtime = nullptr);
  ~App();

  // The shell, one role at a time.
  WindowShell& windows() const { return shell_.windows; }
  DesktopShell& desktop() const { return shell_.desktop; }
  TrayShell& tray() const { return shell_.tray; }
  MainLoop& main_loop() const { return shell_.main_loop; }
  const AppPaths& paths() const { return paths_; }
  StateRegistry& state() { return state_; }
  // Lookups only; the values themselves are shared, not const.
  const StateRegistry& state() const { return state_; }
  Runtime& runtime() { return *runtime_; }
  UpdateGate& update_gate() const { return update_gate_; }

 private:
  ShellRoles shell_;
  AppPaths paths_;
  mutable UpdateGate update_gate_;
  // Declared before the state: state objects hold timers on the runtime's
  // pool, and a timer must go before the pool's services do.
  std::unique_ptr<Runtime> runtime_;
  StateRegistry state_;
};

using AppHandle = std::shared_ptr<App>;

// True while an update is required; gated command bodies refuse then.
inline bool update_required(const App& app) { return app.update_gate().closed(); }

inline AppHandle clone_app_handle(const App& app) { return std::const_pointer_cast<App>(app.shared_from_this()); }

// The process-wide application handle slot, filled once by setup.
void store_app_handle(AppHandle app);
AppHandle stored_app_handle();

}  // namespace quillow
