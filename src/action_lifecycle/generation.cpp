/*
 * Takes a generation job that already holds a slot and gets it a cloud task, either one that
 * exists or one newly requested from the service. The job's attempt is checked and moved to its
 * starting phase under the runtime states lock, and the network call follows without that lock.
 * The answer is then fed back as attempt events, first the task id and then the status, in the
 * form a poll would deliver. Failures become events too, so the attempt's state shows how it
 * ended. Account credentials are read before each request and compared again after it.
 */
#include <action_lifecycle/generation.h>

#include <action_lifecycle/poller.h>
#include <action_lifecycle/service.h>
#include <action_lifecycle/stage_reports.h>
#include <action_lifecycle/teach.h>
#include <auth/auth_controller.h>
#include <core/native_log.h>
#include <net/service_error.h>
#include <store/pet_actions.h>
#include <store/pets.h>

namespace quillow::action_lifecycle {

namespace {

using net::ServiceError;

// What one request needs from the account, with the account generation at the time of reading so
// that a later change can be noticed.
struct Credentials {
  std::shared_ptr<auth::AuthController> auth;
  std::uint64_t generation = 0;
  std::string bearer;
};

net::ServiceResult<Credentials> read_service_credentials(App& app) {
  auto auth = auth::auth_controller(app);
  // Read before the bearer: if the account changes between the two reads, the comparison after the
  // request still sees a difference.
  const auto generation = auth->generation();
  auto bearer = auth->read_bearer();
  if (!bearer) return std::unexpected(ServiceError::not_signed_in());
  return Credentials{auth, generation, std::move(*bearer)};
}

// The store's own error goes to the log only; callers get a general invalid-response error.
net::ServiceResult<void> require_generation_pet(App& app, const std::string& pet_id) {
  auto adopted = store::require_adopted_pet(store::database_state(app), pet_id);
  if (!adopted) {
    pet_details_log("action_gen requires adopted pet localPetId=" + pet_id + " err=" + adopted.error());
    return std::unexpected(ServiceError::invalid_response());
  }
  return {};
}

// Names without values, for the log. An answer that is not an object gives an empty text.
std::string top_level_keys(const Json& answer) {
  std::string keys;
  if (!answer.is_object()) return keys;
  for (const auto& [key, value] : answer.items()) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

// The poll answer's rules for one start summary.
PolledTask summary_as_polled(const StartSummary& summary) {
  PolledTask task;
  task.task_id = summary.task_id;
  // A start answer says "generating" where this code uses "running" for a polled task; other
  // statuses pass through unchanged.
  task.status = summary.status == "generating" ? "running" : summary.status;
  // A start summary carries no media type or frame layout, so its download is described as a video
  // at 8 frames per second.
  if (summary.download_url) {
    SourceCacheDescriptor descriptor;
    descriptor.media_kind = clip_files::MediaKind::video;
    descriptor.fps = 8;
    task.completed_asset = CloudCompletedAsset{*summary.download_url, descriptor};
  }
  task.error = summary.error_message;
  return task;
}

}  // namespace

Json generation_request_body(const std::string& pet_id, const std::string& action_key, bool force_new,
                             std::string_view mode) {
  Json body = Json::object();
  body["clipKey"] = action_key;
  body["forceNew"] = force_new;
  // Anything other than "mock" is sent as "real", so an unknown or empty mode still makes a valid
  // request.
  body["generationMode"] = mode == "mock" ? "mock" : "real";
  body["petId"] = trimmed_copy(pet_id);
  return body;
}

// The local checks come first, so a required update, a pet that is not adopted or a missing
// sign-in ends the call before anything is sent.
net::ServiceResult<StartSummary> request_action_generation(App& app, const std::string& pet_id,
                                                           const std::string& action_key, std::string_view mode,
                                                           bool force_new) {
  if (update_required(app)) return std::unexpected(ServiceError::blocked());
  if (auto pet = require_generation_pet(app, pet_id); !pet) return std::unexpected(pet.error());
  auto credentials = read_service_credentials(app);
  if (!credentials) return std::unexpected(credentials.error());
  const auto url = service_url("/api/desktop/action-gen");
  const auto body = generation_request_body(pet_id, action_key, force_new, mode);
  pet_details_log("action_gen localPetId=" + pet_id + " cloudPetId=" + trimmed_copy(pet_id) + " clipKey=" + action_key +
                  " url=" + url + " body=" + body.dump());
  auto answer = post_json(url, body, credentials->bearer);
  if (!answer) return std::unexpected(answer.error());
  // The account changed while the request was under way. The answer belongs to the earlier
  // account, so it is dropped even though the call succeeded.
  if (credentials->auth->generation() != credentials->generation) {
    return std::unexpected(ServiceError::account_changed());
  }
  if (!answer->is_object() || !answer->contains("data")) {
    // The caller sees one error kind for all malformed answers; the log line is what tells a
    // missing member from an unreadable one.
    pet_details_log("action-gen response missing `data` topLevelKeys=[" + top_level_keys(*answer) +
                    "] body=" + net::body_excerpt(answer->dump()));
    return std::unexpected(ServiceError::invalid_response());
  }
  const Json& data = (*answer)["data"];
  auto job = read_desktop_action_job(data);
  if (!job) {
    pet_details_log("action-gen `data` deserialize failed: " + job.error() + " data=" + net::body_excerpt(data.dump()));
    return std::unexpected(ServiceError::invalid_response());
  }
  pet_details_log("action-gen ok taskId=" + job->task_id + " status=" + job->status);
  return *job;
}

// Differs from `request_action_generation` in two ways: the action must have known sources and
// gets a database row before the request, and the answer has the shape of a polled task, which is
// then cut down to a summary.
net::ServiceResult<StartSummary> request_catalog_start(App& app, const std::string& pet_id,
                                                       const std::string& action_key, std::string_view mode,
                                                       bool force_new) {
  if (update_required(app)) return std::unexpected(ServiceError::blocked());
  if (!lookup_action_sources(app, pet_id, action_key)) return std::unexpected(ServiceError::invalid_response());
  if (auto pet = require_generation_pet(app, pet_id); !pet) return std::unexpected(pet.error());
  auto parsed = store::PetId::parse(pet_id);
  if (!parsed) return std::unexpected(ServiceError::invalid_response());
  // The row is made before the service is asked, so a database failure ends the call without a
  // cloud task having been started.
  auto ensured = store::database_state(app).with_connection(
      [&](store::Connection& connection) { return store::ensure_pet_action_row(connection, *parsed, action_key); });
  if (!ensured) return std::unexpected(ServiceError::invalid_response());
  auto credentials = read_service_credentials(app);
  if (!credentials) return std::unexpected(credentials.error());
  const auto url = service_url("/api/desktop/catalog-actions/start");
  const auto body = generation_request_body(pet_id, action_key, force_new, mode);
  pet_details_log("catalog_start localPetId=" + pet_id + " cloudPetId=" + trimmed_copy(pet_id) +
                  " clipKey=" + action_key);
  auto answer = post_json(url, body, credentials->bearer);
  if (!answer) return std::unexpected(answer.error());
  if (credentials->auth->generation() != credentials->generation) {
    return std::unexpected(ServiceError::account_changed());
  }
  if (!answer->is_object() || !answer->contains("data")) return std::unexpected(ServiceError::invalid_response());
  const Json& data = (*answer)["data"];
  // The poll reader is used here, so a finished task's asset goes through the same checks as in a
  // poll answer.
  auto dto = read_poll_task_dto(data);
  if (!dto) {
    pet_details_log("catalog-start deserialize failed: " + dto.error() + " data=" + net::body_excerpt(data.dump()));
    return std::unexpected(ServiceError::invalid_response());
  }
  return task_summary_from_dto(*dto);
}

// The event comes first, so the attempt has its failure recorded before another job can take the
// slot. The result of the release decides on the pass: if the slot was already free, none is
// spawned.
void fail_generation_attempt(App& app, const QueuedJob& job, const std::string& message) {
  (void)apply_action_event(app, job.pet_id, job.action_key, events::Fail{job.attempt_id, message});
  if (release_generation_slot(app, job.attempt_id)) spawn_action_dispatch(app);
}

void run_action_dispatch(AppHandle handle, QueuedJob job) {
  App& app = *handle;
  const auto fail = [&](const std::string& text) {
    action_debug_log("generation dispatch failed: " + text);
    fail_generation_attempt(app, job, text);
  };
  auto state = read_action_state(app, job.pet_id, job.action_key);
  if (!state) return fail(state.error());
  // The choice may carry the id of an existing task, which makes a new request needless further
  // down.
  auto source = choose_action_source(app, job.pet_id, job.action_key, job.force_new, job.rekey, *state);
  if (!source) return fail(source.error());
  if (source->kind != ActionSource::Cloud) {
    return fail_generation_attempt(app, job, "Only cloud tasks use the generation queue.");
  }
  // Stands as the error when the lock below cannot be taken, since `started` is then never
  // assigned.
  Result<ActionState> started = std::unexpected(std::string(kPoisonedLock));
  {
    // The check and the Start event share one lock, so the attempt cannot be cancelled or replaced
    // between them.
    auto locked = runtime_states_state(app).lock();
    if (locked) {
      const auto* entry = find_action_entry(locked->map(), job.pet_id, job.action_key);
      if (!entry || entry->phase != ActionPhase::user_queued || entry->attempt_id != job.attempt_id) {
        // No longer the queued attempt: free the slot and send nothing.
        (void)release_generation_slot(app, job.attempt_id);
        // The freed slot may be what another waiting job needs.
        spawn_action_dispatch(app);
        return;
      }
      started = apply_action_event_locked(app, locked->map(), job.pet_id, job.action_key,
                                          events::Start{job.attempt_id, job.generation_mode, ActionSource::Cloud, {}});
    }
  }
  if (!started) return fail(started.error());
  // An event can be accepted without moving the attempt on, so the phase is checked as well as the
  // error.
  if (started->phase != ActionPhase::starting) return fail_generation_attempt(app, job, "Could not start Teach.");
  if (job.force_new) {
    (void)report_pipeline_step(app, job.pet_id, job.action_key, job.attempt_id, PipelineStepId::Playable,
                               PipelineStepStatus::Skipped, "force_new");
  }
  // A task already exists: its id is recorded, the poller is woken to follow it, and no request
  // goes out.
  if (source->task_id) {
    auto created =
        apply_action_event(app, job.pet_id, job.action_key, events::TaskCreated{job.attempt_id, *source->task_id});
    if (!created) return fail(created.error());
    wake_poller(app);
    return;
  }
  const std::string_view mode = mode_name(job.generation_mode);
  // Custom actions start through the catalog endpoint, all others through the plain generation
  // endpoint.
  auto summary = store::is_custom_action_key(job.action_key)
                     ? request_catalog_start(app, job.pet_id, job.action_key, mode, job.force_new)
                     : request_action_generation(app, job.pet_id, job.action_key, mode, job.force_new);
  if (!summary) {
    const auto& error = summary.error();
    // A payment refusal keeps its required credits and balance as numbers in an event of its own;
    // any other error is reduced to a message.
    AttemptEvent event =
        error.kind == ServiceError::Kind::payment_required
            ? AttemptEvent(events::PaymentRequired{job.attempt_id, error.required_credits, error.balance})
            : AttemptEvent(events::Fail{job.attempt_id, net::web_api_error_message(error)});
    if (auto applied = apply_action_event(app, job.pet_id, job.action_key, event); !applied) fail(applied.error());
    return;
  }
  // The task id is recorded before the status is applied, so the attempt already knows its task
  // when the answer arrives.
  auto created =
      apply_action_event(app, job.pet_id, job.action_key, events::TaskCreated{job.attempt_id, summary->task_id});
  if (!created) return fail(created.error());
  // The start answer is treated as a first poll, so a task that is already finished or failed is
  // handled now.
  if (auto applied = apply_polled_task(app, job.pet_id, job.action_key, summary_as_polled(*summary)); !applied) {
    fail(applied.error());
  }
}

}  // namespace quillow::action_lifecycle
