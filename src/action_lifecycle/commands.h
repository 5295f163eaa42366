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
// tasks and run one dispatch pass. Stored teach requests wait for the
// account (`spawn_teach_request_resume` on sign-in).
void start_action_lifecycle(App& app);
// The resume step alone (recovery of stored generation tasks).
void resume_cloud_tasks(App& app);
// Generation requests that waited when the program stopped join the
// generation queue again, oldest first. Only a signed-in account sends
// them: signed out, they stay stored for the next sign-in.
void resume_teach_requests(App& app);
// The same as a task of its own; the account's sign-in hook.
void spawn_teach_request_resume(App& app);

}  // namespace quillow::action_lifecycle
