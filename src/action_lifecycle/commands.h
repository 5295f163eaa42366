#pragma once

#include <core/app.h>
#include <core/json.h>

namespace quillow {
class Router;
}

namespace quillow::action_lifecycle {

// teach_action, list_action_states, get_teach_queue_snapshot.
void register_commands(Router& router);

Result<Json> list_action_states(App& app, std::string_view pet_id);
Result<Json> teach_queue_snapshot(App& app);

// Setup, once: restore the states, start the poller, resume the stored
// tasks and run one dispatch pass.
void start_action_lifecycle(App& app);
// The resume step alone (recovery of stored generation tasks).
void resume_cloud_tasks(App& app);
// Generation requests that waited when the program stopped join the
// generation queue again, oldest first.
void resume_teach_requests(App& app);

}  // namespace quillow::action_lifecycle
