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

// What the clip commands tell the pet library, which sits above them.
// Setup registers it; looking it up before that stops the program.
struct PetLibraryHooks {
  // An uploaded clip's playable ZIP was recorded in the pet's row: the
  // cached private pet list names it too.
  std::function<void(const App&, std::string_view pet_id, std::string_view clip_key, std::string_view url)>
      playable_zip_uploaded;
};

const PetLibraryHooks& pet_library_hooks(const App& app);

}  // namespace quillow::local_clips
