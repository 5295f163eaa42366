#pragma once

#include <action_lifecycle/poll_format.h>
#include <action_lifecycle/queues.h>
#include <net/service_error.h>

namespace quillow::action_lifecycle {

// The task a dispatch pass starts for a generation job: checks that the job
// is still the queued attempt, starts it, asks the service for a task and
// records it. Every way out leaves the attempt waiting on its task or ends
// it and frees the slot.
void run_action_dispatch(AppHandle app, QueuedJob job);

// POST /api/desktop/action-gen.
net::ServiceResult<StartSummary> request_action_generation(App& app, const std::string& pet_id,
                                                           const std::string& action_key, std::string_view mode,
                                                           bool force_new);
// POST /api/desktop/catalog-actions/start.
net::ServiceResult<StartSummary> request_catalog_start(App& app, const std::string& pet_id,
                                                       const std::string& action_key, std::string_view mode,
                                                       bool force_new);

// Fail, then release the slot (and a pass when it was held).
void fail_generation_attempt(App& app, const QueuedJob& job, const std::string& message);

// {"clipKey","forceNew","generationMode","petId"}: members in key order.
Json generation_request_body(const std::string& pet_id, const std::string& action_key, bool force_new,
                             std::string_view mode);

}  // namespace quillow::action_lifecycle
