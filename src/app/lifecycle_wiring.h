#pragma once

#include <core/app.h>

#include <action_lifecycle/services.h>
#include <local_clips/lifecycle_hooks.h>

namespace quillow {

// The lifecycle's neighbours in this program: pet list, catalog cache,
// source fetch and media job, playable ZIP installation, clip progress.
action_lifecycle::LifecycleServices action_lifecycle_services();

// What the clip commands need of the lifecycle: a clip found by a listing
// becomes ready; a deletion resets the action by the lifecycle's steps.
local_clips::ActionLifecycleHooks clip_lifecycle_hooks();

// Registers RuntimeStates, the lifecycle's neighbours and the clip hooks, then starts the
// lifecycle: states restored, poller started, stored tasks resumed, one
// dispatch pass. Setup runs it once, before the windows are built.
void start_action_lifecycle_step(App& app);

}  // namespace quillow
