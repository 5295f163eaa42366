#pragma once

#include <clip_files/source_cache.h>
#include <core/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillow::action_lifecycle {

using clip_files::SourceCacheDescriptor;

// Declaration order is the phase's index; 1 to 7 are the busy phases.
enum class ActionPhase : std::uint8_t {
  idle,
  starting,
  queued,
  generating,
  user_queued,
  process_queued,
  downloading,
  processing,
  ready,
  failed,
};

enum class GenerationMode : std::uint8_t { Real, Mock };
enum class ActionSource : std::uint8_t { Cloud, RawUrl, LocalFile, PlayableZip };
enum class PipelineStepId : std::uint8_t { Playable, Video, Download, Process, Install };
enum class PipelineStepStatus : std::uint8_t { Pending, Running, Completed, Skipped, Failed };

std::string_view phase_name(ActionPhase phase);
std::string_view mode_name(GenerationMode mode);          // "real", "mock"
std::string_view source_name(ActionSource source);        // "cloud", "raw_url", ...
std::string_view step_name(PipelineStepId id);            // "playable", ...
std::string_view status_name(PipelineStepStatus status);  // "pending", ...

// Starting to processing (user_queued and process_queued included).
bool is_busy(ActionPhase phase);

struct PaymentRequirement {
  std::uint64_t required_credits = 0;
  std::uint64_t balance = 0;
  bool operator==(const PaymentRequirement&) const = default;
};

struct PipelineStep {
  std::optional<std::string> detail;
  PipelineStepId id = PipelineStepId::Playable;
  PipelineStepStatus status = PipelineStepStatus::Pending;
  bool operator==(const PipelineStep&) const = default;
};

// The five steps in id order, each pending without detail.
std::vector<PipelineStep> standard_pipeline();

// The runtime record of one pet action. A plain value: readers get copies.
struct ActionState {
  std::string pet_id;
  std::string action_key;
  ActionPhase phase = ActionPhase::idle;
  std::optional<std::string> attempt_id;
  std::optional<std::string> task_id;
  std::optional<GenerationMode> generation_mode;
  std::optional<ActionSource> source;
  std::optional<std::string> raw_url;
  std::optional<std::string> input_url;                    // memory only
  std::optional<SourceCacheDescriptor> source_descriptor;  // memory only
  std::optional<std::string> playable_path;
  std::int64_t phase_started_at_ms = 0;
  std::uint8_t percent = 0;
  std::uint8_t handoff_percent = 0;
  std::optional<std::string> error;
  std::optional<PaymentRequirement> payment_required;
  std::vector<PipelineStep> pipeline;
  // Polls for the task that got no answer in a row, and when the first of
  // them failed (memory only; cleared by an answer or when the attempt stops
  // waiting on the service).
  std::uint32_t poll_failures = 0;
  std::optional<std::int64_t> poll_failing_since_ms;
  // The last of those polls was not sent: nobody is signed in.
  bool poll_signed_out = false;

  // Every field, the memory-only ones included.
  bool operator==(const ActionState&) const = default;
};

ActionState fresh_action_state(std::string pet_id, std::string action_key);
inline ActionState clone_action_state(const ActionState& state) { return state; }

// The page's form: every key present, input URL and descriptor left out.
Json action_state_to_json(const ActionState& state);
// The same, as compact text.
std::string action_state_json(const ActionState& state);

inline constexpr std::string_view kActionStateChanged = "action-state-changed";

// ---- Events -------------------------------------------------------------

struct CloudCompletedAsset {
  std::string download_url;
  SourceCacheDescriptor descriptor;
  bool operator==(const CloudCompletedAsset&) const = default;
};

namespace cloud {
struct Queued {
  bool operator==(const Queued&) const = default;
};
struct Generating {
  std::optional<std::int64_t> started_at_ms;
  bool operator==(const Generating&) const = default;
};
struct Completed {
  CloudCompletedAsset asset;
  bool operator==(const Completed&) const = default;
};
struct Failed {
  std::string error;
  bool operator==(const Failed&) const = default;
};
}  // namespace cloud

using CloudJobStatus = std::variant<cloud::Queued, cloud::Generating, cloud::Completed, cloud::Failed>;

namespace events {
struct UsePlayable {
  std::string attempt_id;
  GenerationMode mode = GenerationMode::Real;
  std::string playable_path;
};
struct Pipeline {
  std::string attempt_id;
  PipelineStepId step = PipelineStepId::Playable;
  PipelineStepStatus status = PipelineStepStatus::Pending;
  std::optional<std::string> detail;
};
struct Start {
  std::string attempt_id;
  GenerationMode mode = GenerationMode::Real;
  ActionSource source = ActionSource::Cloud;
  std::optional<std::string> input_url;
};
struct TaskCreated {
  std::string attempt_id;
  std::string task_id;
};
struct Abort {
  std::string attempt_id;
};
struct PaymentRequired {
  std::string attempt_id;
  std::uint64_t required_credits = 0;
  std::uint64_t balance = 0;
};
struct Cloud {
  std::string task_id;
  CloudJobStatus status;
};
struct DownloadInstall {
  std::string attempt_id;
  std::uint64_t completed = 0;
  std::optional<std::uint64_t> total;
};
struct UserQueued {
  std::string attempt_id;
  GenerationMode mode = GenerationMode::Real;
};
struct StageForProcessing {
  std::string attempt_id;
  GenerationMode mode = GenerationMode::Real;
  ActionSource source = ActionSource::Cloud;
  std::optional<std::string> input_url;
};
struct BeginProcessing {
  std::string attempt_id;
};
struct ResumeCloudTask {
  std::string attempt_id;
  std::string task_id;
  GenerationMode mode = GenerationMode::Real;
};
struct LocalStage {
  std::string attempt_id;
  std::optional<double> stage_percent;
};
struct Ready {
  std::optional<std::string> attempt_id;
  std::string playable_path;
};
struct Fail {
  std::string attempt_id;
  std::string error;
};
struct Reset {};
// The outcome of one poll for a task: answered, or no answer (failed
// request, or none sent because nobody is signed in).
struct PollOutcome {
  std::string task_id;
  bool answered = false;
  bool signed_out = false;
};
}  // namespace events

using AttemptEvent =
    std::variant<events::UsePlayable, events::Pipeline, events::Start, events::TaskCreated, events::Abort,
                 events::PaymentRequired, events::Cloud, events::DownloadInstall, events::UserQueued,
                 events::StageForProcessing, events::BeginProcessing, events::ResumeCloudTask, events::LocalStage,
                 events::Ready, events::Fail, events::Reset, events::PollOutcome>;

// `Name { field: value, ... }`, texts quoted, optionals as None / Some(v).
std::string event_debug_text(const AttemptEvent& event);

}  // namespace quillow::action_lifecycle
