/*
 * Turns a worker's named stage into an action event, a pipeline step and a progress call.
 * report_action_stage reads the state, drops a report that does not belong to the attempt's
 * running local work, applies the event and checks the answer again. After that it marks the step
 * and emits progress.
 */
#include <action_lifecycle/stage_reports.h>

#include <action_lifecycle/services.h>
#include <action_lifecycle/stage_timing.h>
#include <core/native_log.h>

#include <algorithm>

namespace quillow::action_lifecycle {

namespace {
// The attempt id must match as well as the phase, so a late report from an earlier attempt cannot
// move the one now running.
bool local_work_of(const ActionState& state, const std::string& attempt_id) {
  return (state.phase == ActionPhase::downloading || state.phase == ActionPhase::processing) && state.attempt_id &&
         *state.attempt_id == attempt_id;
}
}  // namespace

std::optional<double> local_stage_percent(std::string_view stage, std::optional<std::uint64_t> completed,
                                          std::optional<std::uint64_t> total) {
  if (stage == "downloaded") return 0.0;
  if (stage == "confirming") return 99.0;
  if (stage == "sampling" || stage == "encoding" || stage == "framing" || stage == "verifying") {
    // Counts fill 0 to 99: 30 of 120 gives 24.75, and a completed count above the total stays at
    // 99. A missing or zero total gives 0 instead of a division by zero.
    if (completed && total && *total != 0) {
      return 99.0 * std::min(1.0, static_cast<double>(*completed) / static_cast<double>(*total));
    }
    return 0.0;
  }
  return std::nullopt;
}

void report_action_stage(const std::string& attempt_id, App& app, const std::string& pet_id,
                         const std::string& action_key, const std::string& stage,
                         std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, bool force) {
  auto state = read_action_state(app, pet_id, action_key);
  if (!state || !local_work_of(*state, attempt_id)) return;
  if (debug_enabled()) note_stage(app, attempt_id, pet_id, action_key, stage, std::chrono::steady_clock::now());

  std::optional<AttemptEvent> event;
  if (stage == "downloading") {
    event = events::DownloadInstall{attempt_id, completed.value_or(0), total};
  } else if (auto percent = local_stage_percent(stage, completed, total)) {
    event = events::LocalStage{attempt_id, percent};
  }
  // A stage name with neither a download event nor a percent ends here, though its timing was
  // already noted when debugging.
  if (!event) return;
  auto applied = apply_action_event(app, pet_id, action_key, *event);
  // The attempt may have been reset or moved on since the first read, so the returned state is
  // tested again before progress is emitted.
  if (!applied || !local_work_of(*applied, attempt_id)) return;
  if (stage != "downloaded" && stage != "downloading") {
    (void)report_pipeline_step(app, pet_id, action_key, attempt_id, PipelineStepId::Process,
                               PipelineStepStatus::Running, stage);
  }
  if (const auto& emit = lifecycle_services(app).emit_clip_progress) {
    emit(app, {pet_id, action_key, stage, completed, total, force});
  }
}

Result<ActionState> report_pipeline_step(App& app, const std::string& pet_id, const std::string& action_key,
                                         const std::string& attempt_id, PipelineStepId step, PipelineStepStatus status,
                                         std::optional<std::string> detail) {
  return apply_action_event(app, pet_id, action_key, events::Pipeline{attempt_id, step, status, std::move(detail)});
}

}  // namespace quillow::action_lifecycle
