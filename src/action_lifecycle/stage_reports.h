#pragma once

#include <action_lifecycle/runtime.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillow::action_lifecycle {

// A named stage of local work with optional counts: moves the attempt's
// percent, marks the process step, keeps the stage timing and emits
// `local-clip-progress`. Never fails its caller; takes the RuntimeStates
// lock itself, so it must not be called with it held.
void report_action_stage(const std::string& attempt_id, App& app, const std::string& pet_id,
                         const std::string& action_key, const std::string& stage,
                         std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, bool force);

// One Pipeline event for the attempt.
Result<ActionState> report_pipeline_step(App& app, const std::string& pet_id, const std::string& action_key,
                                         const std::string& attempt_id, PipelineStepId step, PipelineStepStatus status,
                                         std::optional<std::string> detail);

// The LocalStage percent argument of a stage, or none for a stage without an event.
std::optional<double> local_stage_percent(std::string_view stage, std::optional<std::uint64_t> completed,
                                          std::optional<std::uint64_t> total);

}  // namespace quillow::action_lifecycle
