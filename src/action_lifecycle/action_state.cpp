/*
 * Turns action states and attempt events into text, in two separate spellings. The JSON side names
 * enum values in lower case and builds one object per state, nesting the pipeline and payment
 * parts. The debug side visits the event variant and collects each member through the debug_value
 * overloads into a single line. The functions work only on their arguments and keep nothing
 * between calls, so a caller that reads a shared state must hold its lock or pass a copy.
 */
#include <action_lifecycle/action_state.h>

#include <type_traits>

namespace quillow::action_lifecycle {

// The switch has no default, so a compiler can warn when a new phase lacks a name. The return
// after it serves values outside the enumerators, which read as "idle". The view points at a
// literal and stays valid for good; the other name functions work the same way.
std::string_view phase_name(ActionPhase phase) {
  switch (phase) {
    case ActionPhase::idle: return "idle";
    case ActionPhase::starting: return "starting";
    case ActionPhase::queued: return "queued";
    case ActionPhase::generating: return "generating";
    case ActionPhase::user_queued: return "user_queued";
    case ActionPhase::process_queued: return "process_queued";
    case ActionPhase::downloading: return "downloading";
    case ActionPhase::processing: return "processing";
    case ActionPhase::ready: return "ready";
    case ActionPhase::failed: return "failed";
  }
  return "idle";
}

std::string_view mode_name(GenerationMode mode) { return mode == GenerationMode::Mock ? "mock" : "real"; }

std::string_view source_name(ActionSource source) {
  switch (source) {
    case ActionSource::Cloud: return "cloud";
    case ActionSource::RawUrl: return "raw_url";
    case ActionSource::LocalFile: return "local_file";
    case ActionSource::PlayableZip: return "playable_zip";
  }
  return "cloud";
}

std::string_view step_name(PipelineStepId id) {
  switch (id) {
    case PipelineStepId::Playable: return "playable";
    case PipelineStepId::Video: return "video";
    case PipelineStepId::Download: return "download";
    case PipelineStepId::Process: return "process";
    case PipelineStepId::Install: return "install";
  }
  return "playable";
}

std::string_view status_name(PipelineStepStatus status) {
  switch (status) {
    case PipelineStepStatus::Pending: return "pending";
    case PipelineStepStatus::Running: return "running";
    case PipelineStepStatus::Completed: return "completed";
    case PipelineStepStatus::Skipped: return "skipped";
    case PipelineStepStatus::Failed: return "failed";
  }
  return "pending";
}

// Relies on the declaration order of ActionPhase: starting is 1 and processing is 7, while idle
// (0), ready (8) and failed (9) fall outside. A phase inserted before processing shifts the later
// indices, so the bounds must move with it.
bool is_busy(ActionPhase phase) {
  const auto index = static_cast<unsigned>(phase);
  return index >= 1 && index <= 7;
}

std::vector<PipelineStep> standard_pipeline() {
  // The braces fill members in declaration order, and detail is declared first, which is why each
  // row begins with nullopt. Reordering PipelineStep means reordering these rows.
  return {{std::nullopt, PipelineStepId::Playable, PipelineStepStatus::Pending},
          {std::nullopt, PipelineStepId::Video, PipelineStepStatus::Pending},
          {std::nullopt, PipelineStepId::Download, PipelineStepStatus::Pending},
          {std::nullopt, PipelineStepId::Process, PipelineStepStatus::Pending},
          {std::nullopt, PipelineStepId::Install, PipelineStepStatus::Pending}};
}

// Both ids are stored as given, without trimming or normalizing. The pipeline stays empty here;
// standard_pipeline is not applied, and the phase is idle with a start time of 0.
ActionState fresh_action_state(std::string pet_id, std::string action_key) {
  ActionState state;
  state.pet_id = std::move(pet_id);
  state.action_key = std::move(action_key);
  return state;
}

namespace {
// An empty optional becomes a JSON null instead of a missing key, so a reader can tell "no value"
// from an empty string or a 0.
template <class T>
Json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}
}  // namespace

// The enum members go through the name functions above, so renaming a string there changes what
// readers of this JSON receive.
Json action_state_to_json(const ActionState& s) {
  Json j = Json::object();
  j["petId"] = s.pet_id;
  j["actionKey"] = s.action_key;
  j["phase"] = phase_name(s.phase);
  j["attemptId"] = or_null(s.attempt_id);
  j["taskId"] = or_null(s.task_id);
  // The optional is tested before it is read, and both arms are wrapped in Json because the
  // conditional needs one common type.
  j["generationMode"] = s.generation_mode ? Json(mode_name(*s.generation_mode)) : Json(nullptr);
  j["source"] = s.source ? Json(source_name(*s.source)) : Json(nullptr);
  j["rawUrl"] = or_null(s.raw_url);
  j["playablePath"] = or_null(s.playable_path);
  j["phaseStartedAtMs"] = s.phase_started_at_ms;
  j["percent"] = s.percent;
  j["handoffPercent"] = s.handoff_percent;
  j["error"] = or_null(s.error);
  // Null means that no payment is asked for. A requirement with a balance of 0 still gives an
  // object, so the two cases stay apart.
  if (s.payment_required) {
    Json payment = Json::object();
    payment["requiredCredits"] = s.payment_required->required_credits;
    payment["balance"] = s.payment_required->balance;
    j["paymentRequired"] = std::move(payment);
  } else {
    j["paymentRequired"] = nullptr;
  }
  // Steps go out in the order the vector holds them, without sorting. A state without steps gives
  // an empty array, not null.
  Json pipeline = Json::array();
  for (const auto& step : s.pipeline) {
    Json item = Json::object();
    item["id"] = step_name(step.id);
    item["status"] = status_name(step.status);
    item["detail"] = or_null(step.detail);
    pipeline.push_back(std::move(item));
  }
  j["pipeline"] = std::move(pipeline);
  j["pollFailures"] = s.poll_failures;
  j["pollFailingSinceMs"] = or_null(s.poll_failing_since_ms);
  j["pollSignedOut"] = s.poll_signed_out;
  return j;
}

std::string action_state_json(const ActionState& state) { return action_state_to_json(state).dump(); }

// ---- Debug text -----------------------------------------------------------

namespace {

// Going through Json adds the quotes and escapes quotes, backslashes and line breaks inside the
// text, so a value cannot break the one-line form: a"b becomes "a\"b".
std::string quote_text(std::string_view text) { return Json(text).dump(); }

// Overloads are picked by exact type. A string literal would choose the bool overload, since
// pointer to bool ranks above a conversion to std::string, and a std::uint32_t would be ambiguous.
// Callers therefore pass a std::string or quote_text, and 64-bit integers.
std::string debug_value(const std::string& v) { return quote_text(v); }
std::string debug_value(bool v) { return v ? "true" : "false"; }
std::string debug_value(std::uint64_t v) { return std::to_string(v); }
std::string debug_value(std::int64_t v) { return std::to_string(v); }
// Json writes a short decimal form: 0.5 stays 0.5, where std::to_string would give 0.500000.
std::string debug_value(double v) { return Json(v).dump(); }
std::string debug_value(GenerationMode v) { return v == GenerationMode::Mock ? "Mock" : "Real"; }
std::string debug_value(ActionSource v) {
  switch (v) {
    case ActionSource::Cloud: return "Cloud";
    case ActionSource::RawUrl: return "RawUrl";
    case ActionSource::LocalFile: return "LocalFile";
    case ActionSource::PlayableZip: return "PlayableZip";
  }
  return "Cloud";
}
std::string debug_value(PipelineStepId v) {
  // Indexed by the enum's value, so the names must keep the declaration order of PipelineStepId
  // and a new step needs an entry here. There is no fallback: the argument has to be a declared
  // enumerator.
  constexpr const char* names[] = {"Playable", "Video", "Download", "Process", "Install"};
  return names[static_cast<unsigned>(v)];
}
std::string debug_value(PipelineStepStatus v) {
  // The same pairing by position, here with PipelineStepStatus.
  constexpr const char* names[] = {"Pending", "Running", "Completed", "Skipped", "Failed"};
  return names[static_cast<unsigned>(v)];
}
// Declared ahead of the optional template because its call to debug_value sees only the overloads
// declared before it. Argument-dependent lookup would search the namespace of these clip_files
// types, not this one.
std::string debug_value(const clip_files::FrameLayout& l);
std::string debug_value(const SourceCacheDescriptor& d);
// The inner value is formatted by its own overload, so an optional text "x" reads Some("x") and an
// empty one None. The text "None" itself reads Some("None") and cannot be mistaken for an empty
// optional.
template <class T>
std::string debug_value(const std::optional<T>& v) {
  return v ? "Some(" + debug_value(*v) + ")" : "None";
}
std::string debug_value(const clip_files::FrameLayout& l) {
  return "FrameLayout { columns: " + std::to_string(l.columns) + ", rows: " + std::to_string(l.rows) +
         ", frame_count: " + std::to_string(l.frame_count) + ", fps: " + std::to_string(l.fps) + " }";
}
std::string debug_value(const SourceCacheDescriptor& d) {
  return std::string("SourceCacheDescriptor { media_kind: ") +
         (d.media_kind == clip_files::MediaKind::strip ? "Strip" : "Video") +
         ", frame_layout: " + debug_value(d.frame_layout) + ", fps: " + std::to_string(d.fps) +
         ", screen_color: " + debug_value(d.screen_color) + " }";
}
// The last branch takes whatever the earlier ones did not match, which is Failed today. A new
// status needs its own branch before it; without one it fails to compile, or prints as Failed if
// it has an error member.
std::string debug_value(const CloudJobStatus& status) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        // The visitor receives a const reference; T is the type without it, since is_same_v would
        // match none of the plain names otherwise.
        if constexpr (std::is_same_v<T, cloud::Queued>) return "Queued";
        else if constexpr (std::is_same_v<T, cloud::Generating>)
          return "Generating { started_at_ms: " + debug_value(s.started_at_ms) + " }";
        else if constexpr (std::is_same_v<T, cloud::Completed>)
          return "Completed(CloudCompletedAsset { download_url: " + quote_text(s.asset.download_url) +
                 ", descriptor: " + debug_value(s.asset.descriptor) + " })";
        else return "Failed { error: " + quote_text(s.error) + " }";
      },
      status);
}

// Collects the members of one event. With attempt "a1" and task "t9", two add calls and
// close("TaskCreated") give TaskCreated { attempt_id: "a1", task_id: "t9" }. The overload for a
// new member type must be declared above this struct, or add may not find it.
struct Fields {
  std::string text;
  template <class T>
  Fields& add(std::string_view name, const T& value) {
    // An empty text marks the first member, which opens the brace; later ones get a comma. Hence
    // close needs at least one add before it, or its closing brace has no partner.
    text += text.empty() ? " { " : ", ";
    text += name;
    text += ": ";
    text += debug_value(value);
    return *this;
  }
  std::string close(std::string_view variant) const { return std::string(variant) + text + " }"; }
};

}  // namespace

// The order of the add calls is the order in the text. The final else answers "Reset" for every
// type without a branch, so a new event compiles without one and is then logged under the wrong
// name.
std::string event_debug_text(const AttemptEvent& event) {
  using namespace events;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // Lives for this one event. The add calls return a reference to it, but close builds a new
        // string, so nothing returned refers to the local.
        Fields f;
        if constexpr (std::is_same_v<T, UsePlayable>)
          return f.add("attempt_id", e.attempt_id)
              .add("mode", e.mode)
              .add("playable_path", e.playable_path)
              .close("UsePlayable");
        else if constexpr (std::is_same_v<T, Pipeline>)
          return f.add("attempt_id", e.attempt_id)
              .add("step", e.step)
              .add("status", e.status)
              .add("detail", e.detail)
              .close("Pipeline");
        else if constexpr (std::is_same_v<T, Start>)
          return f.add("attempt_id", e.attempt_id)
              .add("mode", e.mode)
              .add("source", e.source)
              .add("input_url", e.input_url)
              .close("Start");
        else if constexpr (std::is_same_v<T, TaskCreated>)
          return f.add("attempt_id", e.attempt_id).add("task_id", e.task_id).close("TaskCreated");
        else if constexpr (std::is_same_v<T, Abort>) return f.add("attempt_id", e.attempt_id).close("Abort");
        else if constexpr (std::is_same_v<T, PaymentRequired>)
          return f.add("attempt_id", e.attempt_id)
              .add("required_credits", e.required_credits)
              .add("balance", e.balance)
              .close("PaymentRequired");
        else if constexpr (std::is_same_v<T, Cloud>)
          return f.add("task_id", e.task_id).add("status", e.status).close("Cloud");
        else if constexpr (std::is_same_v<T, DownloadInstall>)
          return f.add("attempt_id", e.attempt_id)
              .add("completed", e.completed)
              .add("total", e.total)
              .close("DownloadInstall");
        else if constexpr (std::is_same_v<T, UserQueued>)
          return f.add("attempt_id", e.attempt_id).add("mode", e.mode).close("UserQueued");
        else if constexpr (std::is_same_v<T, StageForProcessing>)
          return f.add("attempt_id", e.attempt_id)
              .add("mode", e.mode)
              .add("source", e.source)
              .add("input_url", e.input_url)
              .close("StageForProcessing");
        else if constexpr (std::is_same_v<T, BeginProcessing>)
          return f.add("attempt_id", e.attempt_id).close("BeginProcessing");
        else if constexpr (std::is_same_v<T, ResumeCloudTask>)
          return f.add("attempt_id", e.attempt_id)
              .add("task_id", e.task_id)
              .add("mode", e.mode)
              .close("ResumeCloudTask");
        else if constexpr (std::is_same_v<T, LocalStage>)
          return f.add("attempt_id", e.attempt_id).add("stage_percent", e.stage_percent).close("LocalStage");
        else if constexpr (std::is_same_v<T, Ready>)
          return f.add("attempt_id", e.attempt_id).add("playable_path", e.playable_path).close("Ready");
        else if constexpr (std::is_same_v<T, Fail>)
          return f.add("attempt_id", e.attempt_id).add("error", e.error).close("Fail");
        else if constexpr (std::is_same_v<T, PollOutcome>)
          return f.add("task_id", e.task_id)
              .add("answered", e.answered)
              .add("signed_out", e.signed_out)
              .close("PollOutcome");
        else return "Reset";
      },
      event);
}

}  // namespace quillow::action_lifecycle
