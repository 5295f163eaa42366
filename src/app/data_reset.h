#pragma once

#include <core/app.h>

#include <chrono>
#include <functional>
#include <string>

namespace quillow {

class Router;

inline constexpr std::string_view kResetReleaseRefusal = "Clear all data is only available in developer builds.";

// What the reset needs of subsystems that own the state it waits for or
// re-applies; setup fills these in. Empty members do nothing.
struct DataResetHooks {
  // Holds new processing tasks back while set; the count of running ones.
  std::function<void(App&, bool)> hold_processing;
  std::function<unsigned(App&)> running_processing_tasks;
  // Registers the global screenshot shortcut.
  std::function<Result<>(App&, const std::string&)> register_screenshot_shortcut;
  // How long the reset waits for running processing tasks to end.
  std::chrono::milliseconds processing_wait_limit{30000};
};

// Returns a developer's installation to the state of a first start and asks
// the application to end; a release build refuses and changes nothing.
Result<> clear_all_app_data(App& app, bool developer_build, const DataResetHooks& hooks);

void register_data_reset_command(Router& router, DataResetHooks hooks);

}  // namespace quillow
