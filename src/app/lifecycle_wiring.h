#pragma once

#include <core/app.h>

#include <action_lifecycle/services.h>

namespace quillow {

// The lifecycle's neighbours in this program: pet list, catalog cache,
// source fetch and media job, playable ZIP installation, clip progress.
action_lifecycle::LifecycleServices action_lifecycle_services();

// Registers RuntimeStates and the lifecycle's neighbours, then starts the
// lifecycle: states restored, poller started, stored tasks resumed, one
// dispatch pass. Setup runs it once, before the windows are built.
void start_action_lifecycle_step(App& app);

}  // namespace quillow
