#pragma once

#include <core/app.h>

#include <functional>
#include <string>
#include <string_view>

namespace quillow::local_clips {

// What the clip commands need of the action lifecycle, registered by it in
// the application's state. Without a registration the clip commands still
// work on disk and in the database, and no runtime state is touched.
struct ActionLifecycleHooks {
  // A clip found on disk was just recorded as the action's playable clip:
  // apply the Ready event (no attempt id, this playable path). The outcome
  // is ignored. Called with no lock held.
  std::function<void(App&, const std::string& pet_id, const std::string& clip_key, const std::string& playable_path)>
      clip_recorded;

  // Resets the action to idle by its own steps (RuntimeStates lock, reset
  // written to the row in one transaction, stored, queued jobs dropped,
  // dispatch), runs `remove_files` before broadcasting the idle state, and
  // returns the first error: its own (nothing changed) or that of
  // `remove_files`.
  std::function<Result<>(App&, const std::string& pet_id, const std::string& clip_key,
                         const std::function<Result<>()>& remove_files)>
      reset_action;
};

// The registered hooks, or none.
const ActionLifecycleHooks* lifecycle_hooks(const App& app);

}  // namespace quillow::local_clips
