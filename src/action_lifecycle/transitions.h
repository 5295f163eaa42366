#pragma once

#include <action_lifecycle/action_state.h>

#include <cstdint>
#include <expected>
#include <string>

namespace quillow::action_lifecycle {

// The pure transition: the new state, or the text of why the event does not
// apply. `now` is milliseconds since the Unix epoch, read once by the caller.
std::expected<ActionState, std::string> apply_attempt_event(const ActionState& current, const AttemptEvent& event,
                                                            std::int64_t now);

// The pipeline change that goes with an accepted event, applied to the new
// state (in place).
void apply_pipeline_progress(const AttemptEvent& event, ActionState& state);

// Sets the first step with that id; a pipeline without it stays as it is.
void set_pipeline_step(std::vector<PipelineStep>& pipeline, PipelineStepId id, PipelineStepStatus status,
                       std::optional<std::string> detail);

// The generation percent after `elapsed_ms` of generating (0..89).
std::uint8_t generation_percent(std::int64_t elapsed_ms);

// How far the generation curve of a generating state has come at `now`: it
// stands still from the first poll that got no answer, and an answer moves
// the phase start on by the time it stood (the page draws the same).
std::int64_t generation_elapsed_ms(const ActionState& state, std::int64_t now);

}  // namespace quillow::action_lifecycle
