/*
 * Checks how one event changes the steps of an action's pipeline. Each row of a table puts a
 * pipeline and an optional source into a fresh state, hands the event straight to
 * apply_pipeline_progress and compares a short text of the steps with the expected one. No app,
 * queue or lock is involved, and neither the phase nor the error is compared. The rows therefore
 * pin down the step rules alone, above all which details an event sets, keeps or clears.
 */
#include <action_lifecycle/transitions.h>

#include <gtest/gtest.h>

namespace quillow::action_lifecycle {
namespace {

using namespace events;
using St = PipelineStepStatus;

// "playable:completed:missing_playable video:running:submitting ..." for
// the steps that are not plain pending.
std::string describe(const std::vector<PipelineStep>& pipeline) {
  // An empty pipeline and one whose steps are all plain pending get different texts, because the
  // cases tell the two apart: a Pipeline event leaves an empty pipeline empty.
  if (pipeline.empty()) return "(empty)";
  std::string out;
  for (const auto& step : pipeline) {
    // A pending step is left out only when it has no detail. After UserQueued the video step is
    // still pending but shows as "video:pending:generation_queued".
    if (step.status == St::Pending && !step.detail) continue;
    if (!out.empty()) out += ' ';
    out += std::string(step_name(step.id)) + ":" + std::string(status_name(step.status));
    if (step.detail) out += ":" + *step.detail;
  }
  return out.empty() ? "(all pending)" : out;
}

// Starts from the standard pipeline and changes just the listed steps, so the others stay as
// standard_pipeline() made them.
std::vector<PipelineStep> with(std::initializer_list<std::tuple<PipelineStepId, St, const char*>> steps) {
  auto pipeline = standard_pipeline();
  for (auto [id, status, detail] : steps) {
    // A null detail has to become nullopt here, since a std::string can't be built from a null
    // pointer.
    set_pipeline_step(pipeline, id, status, detail ? std::optional<std::string>(detail) : std::nullopt);
  }
  return pipeline;
}

TEST(PipelineProgress, steps_follow_the_events) {
  using P = PipelineStepId;
  // The usual state in the middle of a generation, shared by the rows that need a running step.
  // The detail "queued" is there to show what an event does with it: Fail keeps it
  // ("video:failed:queued"), while a failed cloud status clears it ("video:failed").
  const auto video_running =
      with({{P::Playable, St::Completed, "missing_playable"}, {P::Video, St::Running, "queued"}});
  struct Case {
    const char* name;
    // An initializer of {} means no steps at all, not the standard ones. Start and
    // StageForProcessing still give a filled pipeline from it, and BeginProcessing gives
    // "download:running".
    std::vector<PipelineStep> before;
    // Set just for the BeginProcessing rows, whose event carries no source of its own. From an
    // empty pipeline, a zip starts at the download with a detail, a local file goes straight to
    // "process:running", and no source gives a plain running download.
    std::optional<ActionSource> source;
    // Ready shows why the attempt id matters: with "a" the process and install steps complete,
    // without an id the pipeline stays at "process:running:x".
    AttemptEvent event;
    // A step missing from this text must be pending without a detail, so an event that touches a
    // step too many fails the row as well.
    const char* after;
  };
  // clang-format off
  const Case cases[] = {
      {"use playable", {}, {}, UsePlayable{"a", GenerationMode::Real, "/m"},
       "playable:completed:existing_playable video:skipped:existing_playable download:skipped:existing_playable "
       "process:skipped:existing_playable install:completed:existing_playable"},
      {"user queued", {}, {}, UserQueued{"a", GenerationMode::Real},
       "playable:completed:missing_playable video:pending:generation_queued"},
      {"start", {}, {}, Start{"a", GenerationMode::Real, ActionSource::Cloud, {}},
       "playable:completed:missing_playable video:running:submitting"},
      {"task created", video_running, {}, TaskCreated{"a", "t"},
       "playable:completed:missing_playable video:running:queued"},
      {"payment marks the running step", video_running, {}, PaymentRequired{"a", 1, 0},
       "playable:completed:missing_playable video:failed:payment_required"},
      {"abort with no running step", standard_pipeline(), {}, Abort{"a"}, "(all pending)"},
      {"generating", video_running, {}, Cloud{"t", cloud::Generating{}},
       "playable:completed:missing_playable video:running:generating"},
      {"completed", video_running, {}, Cloud{"t", cloud::Completed{}},
       "playable:completed:missing_playable video:completed download:running"},
      {"cloud failed", video_running, {}, Cloud{"t", cloud::Failed{"x"}},
       "playable:completed:missing_playable video:failed"},
      {"fail keeps the detail and later steps", video_running, {}, Fail{"a", "x"},
       "playable:completed:missing_playable video:failed:queued"},
      {"stage a local file", {}, {}, StageForProcessing{"a", GenerationMode::Real, ActionSource::LocalFile, {}},
       "playable:completed:missing_playable video:skipped:cached_video download:skipped:cached_video"},
      {"stage a zip", {}, {}, StageForProcessing{"a", GenerationMode::Real, ActionSource::PlayableZip, "z"},
       "playable:completed:missing_playable video:skipped:playable_zip_source download:pending:playable_zip_package"},
      {"stage a raw url", {}, {}, StageForProcessing{"a", GenerationMode::Real, ActionSource::RawUrl, "r"},
       "playable:completed:missing_playable video:skipped:reused_video"},
      {"begin on an empty pipeline", {}, {}, BeginProcessing{"a"}, "download:running"},
      {"begin a zip", {}, ActionSource::PlayableZip, BeginProcessing{"a"}, "download:running:playable_zip_package"},
      {"begin a local file", {}, ActionSource::LocalFile, BeginProcessing{"a"}, "process:running"},
      {"begin a cloud result keeps the running download", with({{P::Download, St::Running, "x"}}), ActionSource::Cloud,
       BeginProcessing{"a"}, "download:running:x"},
      {"local stage", with({{P::Download, St::Running, nullptr}}), {}, LocalStage{"a", {}},
       "download:completed process:running"},
      {"local stage keeps a skipped download", with({{P::Download, St::Skipped, "cached_video"}}), {},
       LocalStage{"a", {}}, "download:skipped:cached_video process:running"},
      {"second local stage", with({{P::Download, St::Completed, nullptr}, {P::Process, St::Running, "sampling"}}), {},
       LocalStage{"a", 10.0}, "download:completed process:running:sampling"},
      {"ready with the attempt", with({{P::Process, St::Running, "x"}}), {}, Ready{"a", "/m"},
       "process:completed install:completed"},
      {"ready without attempt", with({{P::Process, St::Running, "x"}}), {}, Ready{std::nullopt, "/m"},
       "process:running:x"},
      {"pipeline event on an empty pipeline", {}, {},
       Pipeline{"a", P::Video, St::Running, std::string("x")}, "(empty)"},
      {"pipeline event", standard_pipeline(), {}, Pipeline{"a", P::Install, St::Running, std::string("x")},
       "install:running:x"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The rows share one EXPECT line, so the name is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // Each row gets its own state, so no row depends on what the one before it left behind.
    ActionState s = fresh_action_state("p", "tease");
    s.pipeline = c.before;
    s.source = c.source;
    apply_pipeline_progress(c.event, s);
    EXPECT_EQ(describe(s.pipeline), c.after);
  }
}

}  // namespace
}  // namespace quillow::action_lifecycle
