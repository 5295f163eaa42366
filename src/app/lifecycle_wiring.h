#pragma once

#include <core/app.h>

namespace quillow {

// Registers RuntimeStates and the lifecycle's neighbours, then starts the
// lifecycle: states restored, poller started, stored tasks resumed, one
// dispatch pass. Setup runs it once, before the windows are built.
void start_action_lifecycle_step(App& app);

}  // namespace quillow
