#pragma once

#include <core/app.h>

#include <functional>
#include <string>
#include <string_view>

namespace quillow::local_clips {

// What a deletion does with the action's files, in three steps around the
// reset of its row, so that a kill at any moment leaves the clip whole or
// gone: the files move aside into one staging folder before the row
// changes (start-up finishes such a deletion), and go after it.
struct ClipFileSteps {
  std::function<Result<>()> set_aside;  // nothing moved on failure
  std::function<void()> put_back;       // the row could not be reset
  std::function<Result<>()> remove;     // the staged files go
};

// What the clip commands need of the action lifecycle. Setup registers it
// in the application's state; looking it up before that stops the program.
struct ActionLifecycleHooks {
  // A clip found on disk was just recorded as the action's playable clip:
  // apply the Ready event (no attempt id, this playable path). The outcome
  // is ignored. Called with no lock held.
  std::function<void(App&, const std::string& pet_id, const std::string& clip_key, const std::string& playable_path)>
      clip_recorded;

  // Resets the action to idle by its own steps (RuntimeStates lock held
  // throughout; running attempt cancelled, its jobs and generation slot
  // dropped; the reset written in one transaction) with the file steps
  // around the row write, then broadcasts the idle state once. Returns the
  // first error: one that changed nothing, or that of `remove`.
  std::function<Result<>(App&, const std::string& pet_id, const std::string& clip_key, const ClipFileSteps& files)>
      reset_action;
};

// The registered hooks.
const ActionLifecycleHooks& lifecycle_hooks(const App& app);

}  // namespace quillow::local_clips
