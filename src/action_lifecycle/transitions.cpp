/*
 * Holds the rules for how one action attempt moves between phases, as functions of the current
 * state, an event and the time passed in. apply_attempt_event works on a copy and returns either
 * the next state or a rejection text, so stale, duplicate and pointless events leave the caller's
 * state as it was. apply_pipeline_progress is the second half: it checks nothing and edits the
 * step list in place, so it belongs after an accepted event. Attempt ids and task ids tie late
 * messages to the attempt they came from, and handoff_percent joins the progress of the
 * generation, download and local stages into one rising number.
 */
#include <action_lifecycle/transitions.h>

#include <core/text.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quillow::action_lifecycle {

namespace {

using Outcome = std::expected<ActionState, std::string>;

std::unexpected<std::string> reject(std::string_view text) { return std::unexpected(std::string(text)); }

// A state without an attempt id matches nothing, not even an empty id.
bool matches(const ActionState& s, std::string_view attempt_id) { return s.attempt_id && *s.attempt_id == attempt_id; }

// The start time moves only when the phase really changes, so repeating a phase does not restart
// its clock. Phase must be compared before it is overwritten.
void enter(ActionState& s, ActionPhase phase, std::int64_t now) {
  if (s.phase != phase) s.phase_started_at_ms = now;
  s.phase = phase;
}

bool in(ActionPhase phase, std::initializer_list<ActionPhase> set) {
  return std::find(set.begin(), set.end(), phase) != set.end();
}

bool waiting_on_service(ActionPhase phase) { return in(phase, {ActionPhase::queued, ActionPhase::generating}); }

// Converting a double outside 0 to 255 to this type is undefined, so the bounds come first.
// Fractions are cut, not rounded: 82.9 gives 82.
std::uint8_t clamp_u8(double value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value > 255) return 255;
  return static_cast<std::uint8_t>(value);
}

void clear_outcome(ActionState& s) {
  s.error.reset();
  s.payment_required.reset();
}

// Undoes a start that never got a task. An action that already had a playable clip returns to
// ready at 100, others to idle at 0. Both ids are cleared, so late messages for this attempt no
// longer match.
Outcome abort_result(const ActionState& current, std::string_view attempt_id, std::int64_t now) {
  if (current.phase != ActionPhase::starting || !matches(current, attempt_id))
    return reject("not starting this attempt");
  ActionState s = current;
  if (s.playable_path) {
    enter(s, ActionPhase::ready, now);
    s.percent = 100;
  } else {
    enter(s, ActionPhase::idle, now);
    s.percent = 0;
  }
  s.attempt_id.reset();
  s.task_id.reset();
  return s;
}

// Moves a finished cloud task to local work. A blank URL is rejected rather than failed, so the
// attempt stays in its waiting phase and a later update can still complete it.
Outcome hand_off(const ActionState& current, const CloudCompletedAsset& asset, std::int64_t now) {
  if (trim(asset.download_url).empty()) return reject("completed without a media URL yet");
  std::uint8_t g = 0;
  if (current.phase == ActionPhase::generating) g = generation_percent(generation_elapsed_ms(current, now));
  // The handoff point is at least 80 and never below what was already shown. A task done after 150
  // s has a curve value of 37 and jumps to 80; one that took ten minutes hands off at 89.
  const std::uint8_t h = std::max({std::uint8_t{80}, g, current.percent});
  ActionState s = current;
  enter(s, ActionPhase::process_queued, now);
  s.input_url = asset.download_url;
  s.source_descriptor = asset.descriptor;
  // Only a video is remembered as the raw source; another media kind is still downloaded through
  // input_url but leaves raw_url alone.
  if (asset.descriptor.media_kind == clip_files::MediaKind::video) s.raw_url = asset.download_url;
  s.handoff_percent = h;
  s.percent = std::max(current.percent, std::min<std::uint8_t>(h, 100));
  return s;
}

// Cloud updates are matched by task id, not attempt id. The phase check then drops updates that
// arrive after the handoff or a failure, which would otherwise pull the attempt back.
Outcome on_cloud(const ActionState& current, const events::Cloud& e, std::int64_t now) {
  if (!current.task_id || *current.task_id != e.task_id) return reject("unknown task");
  if (!in(current.phase, {ActionPhase::queued, ActionPhase::generating})) return reject("not waiting on the cloud");
  return std::visit(
      [&](const auto& status) -> Outcome {
        using T = std::decay_t<decltype(status)>;
        if constexpr (std::is_same_v<T, cloud::Queued>) {
          // Nothing would change, so the update is rejected instead of returning an equal state.
          return reject("still queued");
        } else if constexpr (std::is_same_v<T, cloud::Generating>) {
          if (current.phase == ActionPhase::generating) return reject("already generating");
          ActionState s = current;
          s.phase = ActionPhase::generating;
          // The service's own start time is used so the curve counts generation that ran before
          // this update. A time later than now would hold the elapsed time at zero, so now
          // replaces it.
          s.phase_started_at_ms = status.started_at_ms && *status.started_at_ms <= now ? *status.started_at_ms : now;
          return s;
        } else if constexpr (std::is_same_v<T, cloud::Completed>) {
          return hand_off(current, status.asset, now);
        } else {
          ActionState s = current;
          enter(s, ActionPhase::failed, now);
          s.error = status.error;
          return s;
        }
      },
      e.status);
}

// The download covers the five points above the handoff. With handoff 80 and half the bytes done,
// 80 + 2.5 is floored to 82. With an unknown or zero total it stays at the handoff value, and
// completed bytes beyond the total count as 100%.
std::uint8_t download_percent(const ActionState& s, const events::DownloadInstall& e) {
  double f = 0;
  if (e.total && *e.total != 0) {
    f = 5.0 * std::min(1.0, static_cast<double>(e.completed) / static_cast<double>(*e.total));
  }
  return clamp_u8(std::floor(static_cast<double>(s.handoff_percent) + f));
}

// Local work fills the range from handoff + 5 up to 99, leaving 100 to make_ready. With handoff 80
// and stage 49.5, the fraction is 0.5 and 85 + 14 * 0.5 gives 92; with handoff 0 the same stage
// gives 52. The result never falls below the percent already shown.
std::uint8_t local_percent(const ActionState& s, const std::optional<double>& stage_percent) {
  const int h = s.handoff_percent;
  std::uint8_t p = std::max<std::uint8_t>(s.percent, static_cast<std::uint8_t>(std::min(h + 5, 100)));
  if (stage_percent) {
    double fraction = *stage_percent / 99.0;
    // Clamping does not remove NaN, so non-finite input is settled first: positive infinity counts
    // as done, NaN and negative infinity as not begun.
    if (!std::isfinite(fraction)) fraction = *stage_percent > 0 ? 1.0 : 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double k = h + 5;
    const double v = std::clamp(std::floor(k + (99.0 - k) * fraction), 0.0, 99.0);
    p = std::max(p, static_cast<std::uint8_t>(v));
  }
  return p;
}

// The input URL is dropped because the work that needed it is over. The attempt id stays, so the
// state still tells which attempt ended here.
Outcome make_ready(const ActionState& current, const std::string& playable_path, std::int64_t now) {
  ActionState s = current;
  enter(s, ActionPhase::ready, now);
  s.playable_path = playable_path;
  s.input_url.reset();
  s.percent = 100;
  clear_outcome(s);
  return s;
}

}  // namespace

// While polls go unanswered, time stops at the first failure: started at 0, failing since 100 s,
// now 160 s gives 100 s. A failure or clock value before the phase start gives 0, not a negative
// time.
std::int64_t generation_elapsed_ms(const ActionState& s, std::int64_t now) {
  const std::int64_t until = s.poll_failing_since_ms ? std::min(now, *s.poll_failing_since_ms) : now;
  return std::max<std::int64_t>(0, until - s.phase_started_at_ms);
}

// Estimates progress from elapsed time alone, by straight lines between the curve's points. At 150
// s, halfway between 24 and 50, it gives 37. The points must stay sorted by ms with no equal
// neighbours, or the search picks a wrong segment or the division hits zero.
std::uint8_t generation_percent(std::int64_t t) {
  struct Point {
    std::int64_t ms;
    double value;
  };
  static constexpr Point curve[] = {{0, 0},        {72'000, 8},   {120'000, 24}, {180'000, 50},
                                    {240'000, 65}, {300'000, 74}, {360'000, 80}};
  if (t < 0) t = 0;
  // Past six minutes it gains one point per 25 s and stops at 89: 385 s gives 81, and 585 s or
  // more gives 89.
  if (t > 360'000) return static_cast<std::uint8_t>(std::min<std::int64_t>(89, 80 + (t - 360'000) / 25'000));
  for (std::size_t i = 1; i < std::size(curve); ++i) {
    if (curve[i].ms >= t) {
      const auto& a = curve[i - 1];
      const auto& b = curve[i];
      const double v = a.value + (b.value - a.value) * static_cast<double>(t - a.ms) / static_cast<double>(b.ms - a.ms);
      return clamp_u8(std::round(v));
    }
  }
  return 80;
}

// Each branch first rejects what does not fit the current phase or id, then changes a copy. Time
// comes in as an argument, so the same inputs give the same result. A rejection may be a harmless
// repeat as well as a conflict; its text is the only difference.
std::expected<ActionState, std::string> apply_attempt_event(const ActionState& current, const AttemptEvent& event,
                                                            std::int64_t now) {
  using namespace events;
  const bool busy = is_busy(current.phase);
  auto next = std::visit(
      [&](const auto& e) -> Outcome {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UsePlayable>) {
          if (busy) return reject("an attempt is already running");
          ActionState s = current;
          s.phase = ActionPhase::ready;
          s.attempt_id = e.attempt_id;
          s.generation_mode = e.mode;
          s.playable_path = e.playable_path;
          s.percent = 100;
          clear_outcome(s);
          return s;
        } else if constexpr (std::is_same_v<T, Pipeline>) {
          if (!busy || !matches(current, e.attempt_id)) return reject("obsolete pipeline update");
          // The state is returned unchanged merely to accept the event; the step itself is written
          // by apply_pipeline_progress.
          return current;
        } else if constexpr (std::is_same_v<T, Start>) {
          // A queued attempt is the one running state that may start, and only under its own id,
          // so a job replaced in the queue cannot start in place of its successor.
          if (busy && current.phase != ActionPhase::user_queued) return reject("an attempt is already running");
          if (current.phase == ActionPhase::user_queued && !matches(current, e.attempt_id))
            return reject("not this queued attempt");
          if (e.source != ActionSource::Cloud) return reject("non-cloud starts use StageForProcessing");
          ActionState s = current;
          s.phase = ActionPhase::starting;
          s.phase_started_at_ms = now;
          s.attempt_id = e.attempt_id;
          // The old task id must go, or the state would name a former task until TaskCreated
          // supplies the new one.
          s.task_id.reset();
          s.generation_mode = e.mode;
          s.source = ActionSource::Cloud;
          s.input_url = e.input_url;
          s.percent = 0;
          s.handoff_percent = 0;
          clear_outcome(s);
          return s;
        } else if constexpr (std::is_same_v<T, TaskCreated>) {
          if (current.phase != ActionPhase::starting || !matches(current, e.attempt_id))
            return reject("not starting this attempt");
          ActionState s = current;
          enter(s, ActionPhase::queued, now);
          s.task_id = e.task_id;
          return s;
        } else if constexpr (std::is_same_v<T, Abort>) {
          return abort_result(current, e.attempt_id, now);
        } else if constexpr (std::is_same_v<T, PaymentRequired>) {
          // The abort clears the attempt first and the requirement is added to its result, so a
          // rejected abort records no payment demand.
          auto s = abort_result(current, e.attempt_id, now);
          if (s) s->payment_required = PaymentRequirement{e.required_credits, e.balance};
          return s;
        } else if constexpr (std::is_same_v<T, Cloud>) {
          return on_cloud(current, e, now);
        } else if constexpr (std::is_same_v<T, DownloadInstall>) {
          if (current.phase != ActionPhase::downloading || !matches(current, e.attempt_id))
            return reject("not downloading this attempt");
          const auto dp = download_percent(current, e);
          // Rejecting equal or lower values keeps the bar from moving back and avoids a new state
          // for chunks that do not shift a whole percent.
          if (dp <= current.percent) return reject("no visible progress");
          ActionState s = current;
          s.percent = std::max(current.percent, std::min<std::uint8_t>(dp, 100));
          return s;
        } else if constexpr (std::is_same_v<T, UserQueued>) {
          // A waiting attempt may be replaced by one with another id, while the same id again is a
          // duplicate. On replacement the phase is unchanged, so the original queue time is kept.
          if (busy && current.phase != ActionPhase::user_queued) return reject("an attempt is already running");
          if (current.phase == ActionPhase::user_queued && matches(current, e.attempt_id))
            return reject("already queued");
          ActionState s = current;
          enter(s, ActionPhase::user_queued, now);
          s.attempt_id = e.attempt_id;
          s.generation_mode = e.mode;
          s.percent = 0;
          clear_outcome(s);
          return s;
        } else if constexpr (std::is_same_v<T, StageForProcessing>) {
          if (busy && current.phase != ActionPhase::user_queued) return reject("an attempt is already running");
          // Only these two sources are downloaded from a URL given up front. LocalFile and Cloud
          // are accepted without one.
          if ((e.source == ActionSource::RawUrl || e.source == ActionSource::PlayableZip) &&
              (!e.input_url || e.input_url->empty()))
            return reject("download source needs a URL");
          ActionState s = current;
          enter(s, ActionPhase::process_queued, now);
          s.attempt_id = e.attempt_id;
          s.generation_mode = e.mode;
          s.source = e.source;
          s.input_url = e.input_url;
          if (e.source == ActionSource::RawUrl) s.raw_url = e.input_url;
          s.percent = 0;
          // With no generation stage before it, the download takes 0 to 5 and processing continues
          // from 5; a cloud result has its handoff at 80 or more instead.
          s.handoff_percent = 0;
          clear_outcome(s);
          return s;
        } else if constexpr (std::is_same_v<T, BeginProcessing>) {
          if (current.phase != ActionPhase::process_queued || !matches(current, e.attempt_id))
            return reject("not waiting to process this attempt");
          // A local file has nothing to download, so it goes straight to processing and starts at
          // 5, where a download from handoff 0 would have ended.
          const bool local = current.source == ActionSource::LocalFile;
          ActionState s = current;
          s.phase = local ? ActionPhase::processing : ActionPhase::downloading;
          s.phase_started_at_ms = now;
          s.percent = std::max<std::uint8_t>(current.percent, local ? 5 : current.handoff_percent);
          return s;
        } else if constexpr (std::is_same_v<T, ResumeCloudTask>) {
          // Unlike UserQueued, this does not replace a waiting attempt. It picks up a task that
          // already exists, so it enters queued directly and skips starting and TaskCreated.
          if (busy) return reject("an attempt is already running");
          ActionState s = current;
          enter(s, ActionPhase::queued, now);
          s.attempt_id = e.attempt_id;
          s.task_id = e.task_id;
          s.generation_mode = e.mode;
          s.source = ActionSource::Cloud;
          s.percent = 0;
          clear_outcome(s);
          return s;
        } else if constexpr (std::is_same_v<T, LocalStage>) {
          if (!in(current.phase, {ActionPhase::downloading, ActionPhase::processing}) ||
              !matches(current, e.attempt_id))
            return reject("no local work for this attempt");
          ActionState s = current;
          enter(s, ActionPhase::processing, now);
          s.percent = local_percent(current, e.stage_percent);
          // Compares the whole state, so the step from downloading to processing is accepted even
          // if the percent stays the same.
          if (s == current) return reject("no visible progress");
          return s;
        } else if constexpr (std::is_same_v<T, Ready>) {
          // With an id, this is the end of local work and must match the running attempt. Without
          // one, the clip became available outside an attempt, so it must not interrupt a busy
          // one, and repeating the same path is rejected.
          if (e.attempt_id) {
            if (!matches(current, *e.attempt_id) ||
                !in(current.phase, {ActionPhase::downloading, ActionPhase::processing}))
              return reject("stale attempt");
          } else {
            if (busy) return reject("an attempt is running");
            if (current.phase == ActionPhase::ready && current.playable_path == e.playable_path)
              return reject("already ready");
          }
          return make_ready(current, e.playable_path, now);
        } else if constexpr (std::is_same_v<T, Fail>) {
          if (!busy || !matches(current, e.attempt_id)) return reject("not running this attempt");
          ActionState s = current;
          enter(s, ActionPhase::failed, now);
          // The percent and playable_path are left as they were, so a failed attempt does not lose
          // an earlier clip.
          s.input_url.reset();
          s.error = e.error;
          return s;
        } else if constexpr (std::is_same_v<T, PollOutcome>) {
          if (!current.task_id || *current.task_id != e.task_id || !waiting_on_service(current.phase))
            return reject("not waiting on this task");
          ActionState s = current;
          if (e.answered) {
            // A normal answer with no failures before it changes nothing, so routine polls produce
            // no new state.
            if (current.poll_failures == 0) return reject("answering already");
            // The curve stood still without answers; it goes on from there.
            if (s.phase == ActionPhase::generating && s.poll_failing_since_ms) {
              // Shifts the start by the length of the gap. Started at 0, failing since 100 s and
              // answered at 160 s, the start becomes 60 s and the elapsed time is still 100 s. The
              // inner max counts only the part of the gap inside this phase, for failures that
              // began while queued.
              s.phase_started_at_ms +=
                  std::max<std::int64_t>(0, now - std::max(*s.poll_failing_since_ms, s.phase_started_at_ms));
            }
            s.poll_failures = 0;
            s.poll_failing_since_ms.reset();
            s.poll_signed_out = false;
          } else {
            // The counter stops at its maximum; wrapping to 0 would make the next answer look like
            // no failure had occurred.
            if (s.poll_failures < UINT32_MAX) ++s.poll_failures;
            // Only the first failure sets the time, since the frozen curve depends on when the gap
            // began.
            if (!s.poll_failing_since_ms) s.poll_failing_since_ms = now;
            s.poll_signed_out = e.signed_out;
          }
          return s;
        } else {
          // Takes the event left over by the branches above. It tests neither busy nor an id, so
          // it also discards a running attempt.
          if (fresh_action_state(current.pet_id, current.action_key) == current) return reject("already idle");
          ActionState s = fresh_action_state(current.pet_id, current.action_key);
          s.phase_started_at_ms = now;
          return s;
        }
      },
      event);
  // Unanswered polls count only while the attempt waits on the service.
  if (next && !waiting_on_service(next->phase)) {
    next->poll_failures = 0;
    next->poll_failing_since_ms.reset();
    next->poll_signed_out = false;
  }
  return next;
}

// ---- Pipeline ---------------------------------------------------------------

void set_pipeline_step(std::vector<PipelineStep>& pipeline, PipelineStepId id, PipelineStepStatus status,
                       std::optional<std::string> detail) {
  // Overwrites the detail too, so passing none erases an old one. A step that is not in the list
  // is ignored, not added, which is why an empty pipeline has to be filled first.
  for (auto& step : pipeline) {
    if (step.id != id) continue;
    step.status = status;
    step.detail = std::move(detail);
    return;
  }
}

namespace {

using S = PipelineStepStatus;
using P = PipelineStepId;

// The pointer leads into the vector, so it must not be used after the list is replaced or resized.
PipelineStep* first_with(std::vector<PipelineStep>& pipeline, auto&& predicate) {
  for (auto& step : pipeline) {
    if (predicate(step)) return &step;
  }
  return nullptr;
}

// Marks just the first running step; with none running, pending steps stay as they are.
// keep_detail leaves the text that says what the step was doing when it failed.
void fail_running_step(std::vector<PipelineStep>& pipeline, std::optional<std::string> detail, bool keep_detail) {
  auto* step = first_with(pipeline, [](const PipelineStep& s) { return s.status == S::Running; });
  if (!step) return;
  step->status = S::Failed;
  if (!keep_detail) step->detail = std::move(detail);
}

// Replaces the whole list, so results of an earlier attempt do not show in the new one. Playable
// is Completed here because the check is done, even though it found nothing.
void missing_playable(std::vector<PipelineStep>& pipeline) {
  pipeline = standard_pipeline();
  set_pipeline_step(pipeline, P::Playable, S::Completed, "missing_playable");
}

}  // namespace

// Applies the event without checking phase or ids, so a rejected event must not reach it. It
// writes only the pipeline and reads state.source for BeginProcessing.
void apply_pipeline_progress(const AttemptEvent& event, ActionState& state) {
  using namespace events;
  auto& pl = state.pipeline;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, UsePlayable>) {
          pl = standard_pipeline();
          // Everything is marked Skipped first, then the two steps that hold true for an existing
          // clip are overwritten.
          for (auto& step : pl) {
            step.status = S::Skipped;
            step.detail = "existing_playable";
          }
          set_pipeline_step(pl, P::Playable, S::Completed, "existing_playable");
          set_pipeline_step(pl, P::Install, S::Completed, "existing_playable");
        } else if constexpr (std::is_same_v<T, Pipeline>) {
          set_pipeline_step(pl, e.step, e.status, e.detail);
        } else if constexpr (std::is_same_v<T, Start>) {
          missing_playable(pl);
          set_pipeline_step(pl, P::Video, S::Running, "submitting");
        } else if constexpr (std::is_same_v<T, TaskCreated>) {
          set_pipeline_step(pl, P::Video, S::Running, "queued");
        } else if constexpr (std::is_same_v<T, Abort> || std::is_same_v<T, PaymentRequired>) {
          fail_running_step(pl, "payment_required", false);
        } else if constexpr (std::is_same_v<T, Cloud>) {
          std::visit(
              [&](const auto& status) {
                using C = std::decay_t<decltype(status)>;
                if constexpr (std::is_same_v<C, cloud::Generating>) {
                  set_pipeline_step(pl, P::Video, S::Running, "generating");
                } else if constexpr (std::is_same_v<C, cloud::Completed>) {
                  set_pipeline_step(pl, P::Video, S::Completed, std::nullopt);
                  set_pipeline_step(pl, P::Download, S::Running, std::nullopt);
                } else if constexpr (std::is_same_v<C, cloud::Failed>) {
                  set_pipeline_step(pl, P::Video, S::Failed, std::nullopt);
                }
              },
              e.status);
        } else if constexpr (std::is_same_v<T, UserQueued>) {
          missing_playable(pl);
          set_pipeline_step(pl, P::Video, S::Pending, "generation_queued");
        } else if constexpr (std::is_same_v<T, StageForProcessing>) {
          missing_playable(pl);
          // The source decides where work begins: a cached file leaves Process waiting, while a
          // zip or raw URL leaves Download waiting.
          switch (e.source) {
            case ActionSource::LocalFile:
              set_pipeline_step(pl, P::Video, S::Skipped, "cached_video");
              set_pipeline_step(pl, P::Download, S::Skipped, "cached_video");
              set_pipeline_step(pl, P::Process, S::Pending, std::nullopt);
              break;
            case ActionSource::PlayableZip:
              set_pipeline_step(pl, P::Video, S::Skipped, "playable_zip_source");
              set_pipeline_step(pl, P::Download, S::Pending, "playable_zip_package");
              break;
            case ActionSource::RawUrl:
              set_pipeline_step(pl, P::Video, S::Skipped, "reused_video");
              set_pipeline_step(pl, P::Download, S::Pending, std::nullopt);
              break;
            case ActionSource::Cloud: set_pipeline_step(pl, P::Video, S::Skipped, "reused_video"); break;
          }
        } else if constexpr (std::is_same_v<T, BeginProcessing>) {
          // Without the standard steps the updates below would find nothing to change.
          if (pl.empty()) pl = standard_pipeline();
          // A state with no recorded source is treated as a raw URL, which shows the download as
          // running.
          switch (state.source.value_or(ActionSource::RawUrl)) {
            case ActionSource::RawUrl: set_pipeline_step(pl, P::Download, S::Running, std::nullopt); break;
            case ActionSource::LocalFile: set_pipeline_step(pl, P::Process, S::Running, std::nullopt); break;
            case ActionSource::PlayableZip:
              set_pipeline_step(pl, P::Download, S::Running, "playable_zip_package");
              break;
            case ActionSource::Cloud:
              // A completed cloud task has already set Download running; writing it again would
              // wipe a detail added since.
              if (!first_with(pl,
                              [](const PipelineStep& s) { return s.id == P::Download && s.status == S::Running; })) {
                set_pipeline_step(pl, P::Download, S::Running, std::nullopt);
              }
              break;
          }
        } else if constexpr (std::is_same_v<T, LocalStage>) {
          // A skipped download stays skipped, so a cached file keeps its "cached_video" note
          // instead of claiming a download took place.
          if (first_with(pl, [](const PipelineStep& s) { return s.id == P::Download && s.status != S::Skipped; })) {
            set_pipeline_step(pl, P::Download, S::Completed, std::nullopt);
          }
          // LocalStage can repeat during processing, so a step already running is left alone to
          // keep its detail.
          if (!first_with(pl, [](const PipelineStep& s) { return s.id == P::Process && s.status == S::Running; })) {
            set_pipeline_step(pl, P::Process, S::Running, std::nullopt);
          }
        } else if constexpr (std::is_same_v<T, Ready>) {
          // Without an attempt id no processing or install was run, so the steps are not marked as
          // done.
          if (e.attempt_id) {
            set_pipeline_step(pl, P::Process, S::Completed, std::nullopt);
            set_pipeline_step(pl, P::Install, S::Completed, std::nullopt);
          }
        } else if constexpr (std::is_same_v<T, Fail>) {
          // The reason for the failure is kept in the state's error, so the step retains its own
          // detail.
          fail_running_step(pl, std::nullopt, true);
        }
        // DownloadInstall, ResumeCloudTask, Reset: no change.
      },
      event);
}

}  // namespace quillow::action_lifecycle
