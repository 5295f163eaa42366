/*
 * Checks the pure state machine of an action: apply_attempt_event takes a state, an event and the
 * time, and gives back either a new state or the text of a rejection. A large table covers the
 * events one by one, comparing the whole resulting state so that an unexpected change to any field
 * is caught. Further tests follow the generation percent over time, including stretches of
 * unanswered polls, and fix the JSON sent to the page and the debug text of events. No clock,
 * queue or database takes part: time is passed in as a number.
 */
#include <action_lifecycle/transitions.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <variant>

namespace quillow::action_lifecycle {
namespace {

using namespace events;
using Phase = ActionPhase;
// Later than the longest elapsed time subtracted from it, 600'000, so the computed phase starts
// stay positive. It also differs from the 500 that at() sets, so a renewed phase start can be told
// from a kept one.
constexpr std::int64_t kNow = 1'000'000;

// Builds a state in the given phase that belongs to attempt "a1" and has no task unless one is
// named. In the table "a2" therefore stands for a different attempt, or for a new one taking over.
ActionState at(Phase phase, std::optional<std::string> attempt = "a1", std::optional<std::string> task = std::nullopt) {
  ActionState s = fresh_action_state("0f8fad5b-d9cb-469f-a165-70867728950e", "tease");
  s.phase = phase;
  s.attempt_id = std::move(attempt);
  s.task_id = std::move(task);
  s.phase_started_at_ms = 500;
  return s;
}

// Used for the event and again for the expected state, so the descriptor must come through the
// transition unchanged.
SourceCacheDescriptor video() {
  SourceCacheDescriptor d;
  d.media_kind = clip_files::MediaKind::video;
  d.fps = 8;
  return d;
}

// The task defaults to "t1", so the state under test has to hold that task or the event is refused
// as unknown.
Cloud completed(std::string url, std::string task = "t1") {
  return Cloud{std::move(task), cloud::Completed{CloudCompletedAsset{std::move(url), video()}}};
}

// One row of the table: a starting state, one event, and what must come of it.
struct Case {
  const char* name;
  ActionState state;
  AttemptEvent event;
  // A rejection text, or a change that turns the state into the expected one.
  std::variant<const char*, std::function<void(ActionState&)>> expected;
};

TEST(Transitions, every_event_from_the_phases_that_matter) {
  // Called on the spot, so this is a state and not a function. The clip it already holds decides
  // where a start refused for payment ends: in ready, not in idle.
  const auto with_clip = [] {
    auto s = at(Phase::starting);
    s.playable_path = "/p/tease/manifest.json";
    return s;
  }();
  // Takes the start time because the percent at completion depends on how long the generation ran.
  const auto generating_since = [](std::int64_t started) {
    auto s = at(Phase::generating, "a1", "t1");
    s.phase_started_at_ms = started;
    return s;
  };
  // A download covers five points above the hand-off percent. From 80, 50 of 100 bytes make 82.5,
  // shown as 82; from 89, 200 of 100 bytes count as complete and make 94, not more.
  const auto downloading = [](std::uint8_t handoff, std::uint8_t percent) {
    auto s = at(Phase::downloading);
    s.handoff_percent = handoff;
    s.percent = percent;
    return s;
  };
  // Carries both an error and a payment demand, so the rows that leave failed can show that each
  // is cleared.
  const auto failed_with_error = [] {
    auto s = at(Phase::failed);
    s.error = "boom";
    s.payment_required = PaymentRequirement{5, 2};
    return s;
  }();

  // Grouped by event, mostly with the refusals first. The rejection texts are compared word for
  // word, so rewording one in the program means changing it here.
  const Case cases[] = {
      // UsePlayable
      {"use playable while busy", at(Phase::generating), UsePlayable{"a2", GenerationMode::Real, "/m"},
       "an attempt is already running"},
      {"use playable from failed", failed_with_error, UsePlayable{"a2", GenerationMode::Mock, "/m"},
       [](ActionState& s) {
         s.phase = Phase::ready;  // phase start stays
         s.attempt_id = "a2";
         s.generation_mode = GenerationMode::Mock;
         s.playable_path = "/m";
         s.percent = 100;
         s.error.reset();
         s.payment_required.reset();
       }},
      // Pipeline
      {"pipeline at rest", at(Phase::idle), Pipeline{"a1", PipelineStepId::Video, PipelineStepStatus::Running, {}},
       "obsolete pipeline update"},
      {"pipeline of another attempt", at(Phase::downloading),
       Pipeline{"a2", PipelineStepId::Video, PipelineStepStatus::Running, {}}, "obsolete pipeline update"},
      {"pipeline of this attempt", at(Phase::downloading),
       Pipeline{"a1", PipelineStepId::Video, PipelineStepStatus::Running, {}}, [](ActionState&) {}},
      // Start
      {"start while generating", at(Phase::generating), Start{"a1", GenerationMode::Real, ActionSource::Cloud, {}},
       "an attempt is already running"},
      {"start of another queued attempt", at(Phase::user_queued),
       Start{"a2", GenerationMode::Real, ActionSource::Cloud, {}}, "not this queued attempt"},
      {"start with a raw url from idle", at(Phase::idle), Start{"a1", GenerationMode::Real, ActionSource::RawUrl, "u"},
       "non-cloud starts use StageForProcessing"},
      {"start of the queued attempt", at(Phase::user_queued, "a1", "old"),
       Start{"a1", GenerationMode::Mock, ActionSource::Cloud, "in"}, [](ActionState& s) {
         // Start keeps the attempt id but drops the task "old" of an earlier run; otherwise an
         // answer for that task could still be taken for this attempt.
         s.phase = Phase::starting;
         s.phase_started_at_ms = kNow;
         s.task_id.reset();
         s.generation_mode = GenerationMode::Mock;
         s.source = ActionSource::Cloud;
         s.input_url = "in";
       }},
      // TaskCreated
      {"task for a queued attempt", at(Phase::user_queued), TaskCreated{"a1", "t1"}, "not starting this attempt"},
      {"task for another attempt", at(Phase::starting), TaskCreated{"a2", "t1"}, "not starting this attempt"},
      {"task created", at(Phase::starting), TaskCreated{"a1", "t1"}, [](ActionState& s) {
         // The only way into queued from starting: the task id is stored in the same step, so
         // cloud events can be matched from then on.
         s.phase = Phase::queued;
         s.phase_started_at_ms = kNow;
         s.task_id = "t1";
       }},
      // Abort and PaymentRequired
      {"abort when not starting", at(Phase::queued), Abort{"a1"}, "not starting this attempt"},
      {"abort without a clip", at(Phase::starting, "a1", "t0"), Abort{"a1"}, [](ActionState& s) {
         // With no clip to fall back on, the action returns to idle. Attempt and task are both
         // dropped, so late events for them no longer match.
         s.phase = Phase::idle;
         s.phase_started_at_ms = kNow;
         s.attempt_id.reset();
         s.task_id.reset();
       }},
      {"payment required with a clip", with_clip, PaymentRequired{"a1", 5, 2}, [](ActionState& s) {
         // The earlier clip stays playable, so the action goes back to ready at 100 percent, with
         // the demand of 5 credits against 2 held beside it.
         s.phase = Phase::ready;
         s.phase_started_at_ms = kNow;
         s.percent = 100;
         s.attempt_id.reset();
         s.payment_required = PaymentRequirement{5, 2};
       }},
      {"payment required of another attempt", at(Phase::starting), PaymentRequired{"a2", 5, 2},
       "not starting this attempt"},
      // Cloud
      {"cloud without a task", at(Phase::queued), Cloud{"t1", cloud::Queued{}}, "unknown task"},
      {"cloud for another task", at(Phase::queued, "a1", "t2"), Cloud{"t1", cloud::Queued{}}, "unknown task"},
      {"cloud while downloading", at(Phase::downloading, "a1", "t1"), Cloud{"t1", cloud::Queued{}},
       "not waiting on the cloud"},
      {"cloud still queued", at(Phase::queued, "a1", "t1"), Cloud{"t1", cloud::Queued{}}, "still queued"},
      {"cloud generating again", at(Phase::generating, "a1", "t1"), Cloud{"t1", cloud::Generating{}},
       "already generating"},
      {"cloud generating with a start in the future", at(Phase::queued, "a1", "t1"),
       Cloud{"t1", cloud::Generating{kNow + 5}}, [](ActionState& s) {
         // A reported start of 1'000'005 lies after now and is cut to 1'000'000, so the elapsed
         // time cannot begin negative.
         s.phase = Phase::generating;
         s.phase_started_at_ms = kNow;
       }},
      {"cloud generating with an earlier start", at(Phase::queued, "a1", "t1"), Cloud{"t1", cloud::Generating{700}},
       [](ActionState& s) {
         // A reported start before now is taken as it is, so the percent counts from the real
         // beginning and not from the poll that noticed it.
         s.phase = Phase::generating;
         s.phase_started_at_ms = 700;
       }},
      {"cloud completed with a blank url", at(Phase::generating, "a1", "t1"), completed(" \t "),
       "completed without a media URL yet"},
      {"cloud completed from queued", at(Phase::queued, "a1", "t1"), completed("https://m/v.mp4"), [](ActionState& s) {
         // A task may finish between two polls without ever being seen generating. The hand-off
         // then takes its lowest value, 80.
         s.phase = Phase::process_queued;
         s.phase_started_at_ms = kNow;
         s.input_url = s.raw_url = "https://m/v.mp4";
         s.source_descriptor = video();
         s.handoff_percent = s.percent = 80;
       }},
      {"cloud completed after 72 s", generating_since(kNow - 72'000), completed("u"), [](ActionState& s) {
         // After 72 s the curve stands at 8, but the hand-off is never below 80, so the bar jumps
         // forward to it.
         s.phase = Phase::process_queued;
         s.phase_started_at_ms = kNow;
         s.input_url = s.raw_url = "u";
         s.source_descriptor = video();
         s.handoff_percent = s.percent = 80;
       }},
      {"cloud completed after 600 s", generating_since(kNow - 600'000), completed("u"), [](ActionState& s) {
         // After 600 s the curve stands at 89, above the floor of 80, so the hand-off keeps 89 and
         // the bar does not fall back.
         s.phase = Phase::process_queued;
         s.phase_started_at_ms = kNow;
         s.input_url = s.raw_url = "u";
         s.source_descriptor = video();
         s.handoff_percent = s.percent = 89;
       }},
      {"cloud failed", at(Phase::generating, "a1", "t1"), Cloud{"t1", cloud::Failed{"nope"}}, [](ActionState& s) {
         // Attempt and task ids stay as they were; only phase, time and error change.
         s.phase = Phase::failed;
         s.phase_started_at_ms = kNow;
         s.error = "nope";
       }},
      // DownloadInstall
      {"download of another attempt", downloading(80, 80), DownloadInstall{"a2", 1, 2}, "not downloading this attempt"},
      {"download without total at the hand-off", downloading(80, 80), DownloadInstall{"a1", 10, {}},
       "no visible progress"},
      {"download half way", downloading(80, 80), DownloadInstall{"a1", 50, 100},
       [](ActionState& s) { s.percent = 82; }},
      {"download done", downloading(89, 89), DownloadInstall{"a1", 200, 100}, [](ActionState& s) { s.percent = 94; }},
      // UserQueued
      {"user queued while downloading", at(Phase::downloading), UserQueued{"a2", GenerationMode::Real},
       "an attempt is already running"},
      {"user queued twice", at(Phase::user_queued), UserQueued{"a1", GenerationMode::Real}, "already queued"},
      {"user queued replaces a queued attempt", at(Phase::user_queued), UserQueued{"a2", GenerationMode::Real},
       [](ActionState& s) {
         // Waiting again under a new attempt does not restart the waiting time, whereas the same
         // attempt queued twice is refused.
         s.attempt_id = "a2";  // the phase start stays
         s.generation_mode = GenerationMode::Real;
       }},
      {"user queued from failed", failed_with_error, UserQueued{"a2", GenerationMode::Real}, [](ActionState& s) {
         // Coming from failed, this is a new wait: the phase start is renewed and the old error
         // and payment demand are gone.
         s.phase = Phase::user_queued;
         s.phase_started_at_ms = kNow;
         s.attempt_id = "a2";
         s.generation_mode = GenerationMode::Real;
         s.error.reset();
         s.payment_required.reset();
       }},
      // StageForProcessing
      {"stage while processing", at(Phase::processing),
       StageForProcessing{"a2", GenerationMode::Real, ActionSource::LocalFile, {}}, "an attempt is already running"},
      {"stage a zip without url", at(Phase::idle),
       StageForProcessing{"a2", GenerationMode::Real, ActionSource::PlayableZip, ""}, "download source needs a URL"},
      {"stage a raw url without url", at(Phase::idle),
       StageForProcessing{"a2", GenerationMode::Real, ActionSource::RawUrl, {}}, "download source needs a URL"},
      {"stage a raw url", at(Phase::idle), StageForProcessing{"a2", GenerationMode::Real, ActionSource::RawUrl, "r"},
       [](ActionState& s) {
         // The URL is kept twice: input_url is what the local work reads and is cleared when the
         // attempt ends, while raw_url remains. A missing or empty URL is refused before anything
         // is staged.
         s.phase = Phase::process_queued;
         s.phase_started_at_ms = kNow;
         s.attempt_id = "a2";
         s.generation_mode = GenerationMode::Real;
         s.source = ActionSource::RawUrl;
         s.input_url = s.raw_url = "r";
       }},
      // BeginProcessing
      {"begin of another attempt", at(Phase::process_queued), BeginProcessing{"a2"},
       "not waiting to process this attempt"},
      {"begin a local file", [] {
         // The phase start is already kNow here, so the expected change names only phase and
         // percent.
         auto s = at(Phase::process_queued);
         s.source = ActionSource::LocalFile;
         s.phase_started_at_ms = kNow;  // always set, even when equal
         return s;
       }(),
       BeginProcessing{"a1"}, [](ActionState& s) {
         // A local file has nothing to download, so it skips downloading and begins processing at
         // 5 percent.
         s.phase = Phase::processing;
         s.percent = 5;
       }},
      {"begin a cloud result", [] {
         auto s = at(Phase::process_queued);
         s.source = ActionSource::Cloud;
         s.handoff_percent = 83;
         s.percent = 83;
         return s;
       }(),
       BeginProcessing{"a1"}, [](ActionState& s) {
         // The percent stays at the hand-off value of 83; the download counts on from there.
         s.phase = Phase::downloading;
         s.phase_started_at_ms = kNow;
       }},
      // ResumeCloudTask
      {"resume while busy", at(Phase::queued), ResumeCloudTask{"a2", "t2", GenerationMode::Real},
       "an attempt is already running"},
      {"resume a stored task", at(Phase::idle, std::nullopt, "t2"), ResumeCloudTask{"a2", "t2", GenerationMode::Real},
       [](ActionState& s) {
         // The stored task id "t2" is already in the state and stays. The new attempt id is what
         // ties later events to this run.
         s.phase = Phase::queued;
         s.phase_started_at_ms = kNow;
         s.attempt_id = "a2";
         s.generation_mode = GenerationMode::Real;
         s.source = ActionSource::Cloud;
       }},
      // LocalStage
      {"local stage at rest", at(Phase::ready), LocalStage{"a1", {}}, "no local work for this attempt"},
      {"local stage without progress", [] {
         // Already processing at 85, which is 80 + 5, so a stage without a percent would change
         // nothing. Such an event is refused, which spares the page an empty update.
         auto s = at(Phase::processing);
         s.handoff_percent = 80;
         s.percent = 85;
         return s;
       }(),
       LocalStage{"a1", {}}, "no visible progress"},
      {"local stage without percent", downloading(80, 80), LocalStage{"a1", {}}, [](ActionState& s) {
         // Without a percent, processing begins at the hand-off plus five, 80 + 5 = 85, exactly
         // where a complete download ends.
         s.phase = Phase::processing;
         s.phase_started_at_ms = kNow;
         s.percent = 85;
       }},
      {"local stage at 99", downloading(80, 80), LocalStage{"a1", 99.0}, [](ActionState& s) {
         // A stage at 99 shows 99: the last point is left for Ready, which sets 100.
         s.phase = Phase::processing;
         s.phase_started_at_ms = kNow;
         s.percent = 99;
       }},
      // Ready
      {"ready of a stale attempt", at(Phase::processing), Ready{"a2", "/m"}, "stale attempt"},
      {"ready of an attempt at rest", at(Phase::idle), Ready{"a1", "/m"}, "stale attempt"},
      {"ready without attempt while busy", at(Phase::queued), Ready{std::nullopt, "/m"}, "an attempt is running"},
      {"ready without attempt, same clip", [] {
         // Only the same path is refused here; the event names no attempt, so there is no stale
         // attempt to check.
         auto s = at(Phase::ready);
         s.playable_path = "/m";
         return s;
       }(),
       Ready{std::nullopt, "/m"}, "already ready"},
      {"ready without attempt from failed", failed_with_error, Ready{std::nullopt, "/m"}, [](ActionState& s) {
         // A clip that turns up without an attempt also lifts a failed action to ready. The old
         // attempt id stays, but error and payment demand go.
         s.phase = Phase::ready;
         s.phase_started_at_ms = kNow;
         s.playable_path = "/m";
         s.percent = 100;
         s.error.reset();
         s.payment_required.reset();
       }},
      {"ready of the processing attempt", [] {
         auto s = at(Phase::processing);
         s.input_url = "in";
         return s;
       }(),
       Ready{"a1", "/m"}, [](ActionState& s) {
         // input_url has served its purpose and is cleared, while the attempt id remains on the
         // finished state.
         s.phase = Phase::ready;
         s.phase_started_at_ms = kNow;
         s.playable_path = "/m";
         s.input_url.reset();
         s.percent = 100;
       }},
      // Fail
      {"fail at rest", at(Phase::ready), Fail{"a1", "x"}, "not running this attempt"},
      {"fail another attempt", at(Phase::processing), Fail{"a2", "x"}, "not running this attempt"},
      {"fail the running attempt", [] {
         // The percent is set so that the row can show it is left at 83 by the failure, not put
         // back to zero.
         auto s = at(Phase::downloading);
         s.percent = 83;
         s.input_url = "in";
         return s;
       }(),
       Fail{"a1", "x"}, [](ActionState& s) {
         s.phase = Phase::failed;
         s.phase_started_at_ms = kNow;
         s.input_url.reset();
         s.error = "x";
       }},
      // Reset
      {"reset of a hydrated idle state", fresh_action_state("0f8fad5b-d9cb-469f-a165-70867728950e", "tease"), Reset{},
       "already idle"},
      {"reset of a ready action", [] {
         // Unlike the fresh state in the row above, this one has something to clear, so Reset is
         // accepted.
         auto s = at(Phase::ready, "a1", "t1");
         s.playable_path = "/m";
         s.percent = 100;
         return s;
       }(),
       Reset{}, [](ActionState& s) {
         // Nothing survives but the pet id and the action key: clip, task, attempt and percent all
         // go. The time of the reset is the one value that differs from a fresh state.
         s = fresh_action_state(s.pet_id, s.action_key);
         s.phase_started_at_ms = kNow;
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = apply_attempt_event(c.state, c.event, kNow);
    if (const auto* text = std::get_if<const char*>(&c.expected)) {
      // An ASSERT ends the whole test, so later rows are not tried after a wrongly accepted event;
      // the trace names the row.
      ASSERT_FALSE(result.has_value()) << "accepted: " << action_state_json(*result);
      EXPECT_EQ(result.error(), *text);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The expected state starts as a copy of the input, so a field the row does not mention must
      // come out unchanged.
      ActionState want = c.state;
      std::get<std::function<void(ActionState&)>>(c.expected)(want);
      // Compared as JSON first because a mismatch then prints readable text.
      EXPECT_EQ(action_state_json(*result), action_state_json(want));
      EXPECT_TRUE(*result == want);  // the memory-only fields too
    }
  }
}

TEST(Transitions, generation_percent_follows_the_curve) {
  // Ends of the curve's sections and points inside them. Up to 72 s it gains one point in 9 s, so
  // 36 s give 4. After 360 s a point takes 25 s, which is why 384'999 still gives 80 and 385'000
  // gives 81. It stops at 89, and a negative time gives 0.
  const std::pair<std::int64_t, int> points[] = {
      {0, 0},        {36'000, 4},   {72'000, 8},   {72'001, 8},   {96'000, 16},     {180'000, 50}, {210'000, 58},
      {360'000, 80}, {384'999, 80}, {385'000, 81}, {600'000, 89}, {10'000'000, 89}, {-5, 0}};
  for (auto [ms, want] : points) EXPECT_EQ(generation_percent(ms), want) << ms;
}

// The page draws the same curve; both sides check this one table.
TEST(Transitions, generation_percent_matches_the_table_the_page_checks) {
  // The path comes from the build as a macro. Each row holds the milliseconds first and the
  // percent second.
  std::ifstream in(QUILLOW_GENERATION_CURVE_TABLE);
  ASSERT_TRUE(in) << QUILLOW_GENERATION_CURVE_TABLE;
  const auto table = nlohmann::json::parse(in);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(table.empty());
  for (const auto& row : table) {
    EXPECT_EQ(generation_percent(row.at(0).get<std::int64_t>()), row.at(1).get<int>()) << row.at(0);
  }
}

// Polls every 4 s: some answered, then a run without answers, then answered again.
TEST(Transitions, the_curve_goes_on_from_where_it_stood_once_polls_are_answered) {
  constexpr std::int64_t kStep = 4'000;
  struct Span {
    std::int64_t answered_before_ms;
    int unanswered_polls;
  };
  // The pairs put the stall on different sections of the curve, from 3 polls (12 s) up to 60 polls
  // (240 s).
  const Span spans[] = {{36'000, 3}, {36'000, 10}, {150'000, 10}, {150'000, 60}, {400'000, 60}};
  for (const auto& span : spans) {
    SCOPED_TRACE(testing::Message() << span.answered_before_ms << " ms, " << span.unanswered_polls << " polls");
    auto s = at(Phase::generating, "a1", "t1");
    // With the start at kNow, the time elapsed before the stall equals answered_before_ms.
    s.phase_started_at_ms = kNow;
    std::int64_t t = kNow + span.answered_before_ms;
    // Goes through generation_elapsed_ms, as the raw difference of the two times would count the
    // stall as well.
    const auto shown = [&](std::int64_t when) { return int(generation_percent(generation_elapsed_ms(s, when))); };
    const int before_stall = shown(t);
    // The first failure falls at the moment the percent was read, and t ends one step after the
    // last. With 36 s and 3 polls they fall at 36, 40 and 44 s, and the answer comes at 48 s.
    for (int i = 0; i < span.unanswered_polls; ++i, t += kStep) {
      auto failed = apply_attempt_event(s, PollOutcome{"t1", false}, t);
      ASSERT_TRUE(failed) << failed.error();
      s = *failed;
    }
    const int before = shown(t);
    EXPECT_EQ(before, before_stall);  // it stood still
    auto answered = apply_attempt_event(s, PollOutcome{"t1", true}, t);
    ASSERT_TRUE(answered) << answered.error();
    s = *answered;
    // The answer may move the bar by one point at most. A minute later the stall must not show:
    // after 36 s answered the curve is read at 96 s and gives 16, although 108 s have really
    // passed.
    const int after = shown(t);
    EXPECT_GE(after, before);
    EXPECT_LE(after, before + 1);
    // And it goes on as if the stall had not been there.
    EXPECT_EQ(shown(t + 60'000), int(generation_percent(span.answered_before_ms + 60'000)));
  }
}

TEST(Transitions, polls_not_sent_for_want_of_a_sign_in_are_told_apart) {
  auto s = at(Phase::queued, "a1", "t1");
  // Signed out comes up twice, with a plain failure between, so the flag must follow the latest
  // poll and not stick once set.
  const struct {
    PollOutcome outcome;
    bool signed_out;
  } steps[] = {
      {{"t1", false, true}, true},
      {{"t1", false, false}, false},
      {{"t1", false, true}, true},
      {{"t1", true}, false},
  };
  std::int64_t t = kNow;
  for (const auto& step : steps) {
    // The time is moved on inside the call, so each poll is 4 s later than the one before.
    auto next = apply_attempt_event(s, step.outcome, t += 4'000);
    ASSERT_TRUE(next) << next.error();
    s = *next;
    EXPECT_EQ(s.poll_signed_out, step.signed_out);
  }
  EXPECT_EQ(s.poll_failures, 0u);
  // Set by hand, since the last step has just cleared both; Reset then has a flag to remove.
  s.poll_signed_out = true;
  s.poll_failures = 1;
  auto reset = apply_attempt_event(s, Reset{}, t);
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->poll_signed_out);
}

TEST(Transitions, equality_sees_the_fields_the_page_never_gets) {
  auto a = at(Phase::processing);
  auto b = a;
  // input_url is not part of the JSON, so two states can look alike to the page and still differ
  // in what the local work needs.
  b.input_url = "x";
  EXPECT_EQ(action_state_json(a), action_state_json(b));
  EXPECT_FALSE(a == b);
  // Copied afresh before each change, so every comparison rests on a single differing field.
  b = a;
  b.source_descriptor = video();
  EXPECT_FALSE(a == b);
  b = a;
  // This field does appear in the JSON, as phaseStartedAtMs; here one millisecond is enough to
  // make the states unequal.
  b.phase_started_at_ms += 1;
  EXPECT_FALSE(a == b);
}

TEST(ActionStateJson, a_fresh_state_has_every_key) {
  auto s = fresh_action_state("p", "tease");
  // The whole text is compared, so key order counts, and absent values must be written as null and
  // not left out.
  EXPECT_EQ(
      action_state_json(s),
      R"({"petId":"p","actionKey":"tease","phase":"idle","attemptId":null,"taskId":null,"generationMode":null,)"
      R"("source":null,"rawUrl":null,"playablePath":null,"phaseStartedAtMs":0,"percent":0,"handoffPercent":0,)"
      R"("error":null,"paymentRequired":null,"pipeline":[],"pollFailures":0,"pollFailingSinceMs":null,"pollSignedOut":false})");
  s.payment_required = PaymentRequirement{10, 3};
  // A fresh state has an empty pipeline, so the standard steps have to be set before the first one
  // can be given a detail.
  s.pipeline = standard_pipeline();
  // The quote inside the text checks that the detail is escaped in the output.
  s.pipeline[0].detail = "d\"q";
  s.source = ActionSource::PlayableZip;
  s.generation_mode = GenerationMode::Mock;
  const auto j = action_state_to_json(s);
  EXPECT_EQ(j["paymentRequired"].dump(), R"({"requiredCredits":10,"balance":3})");
  EXPECT_EQ(j["pipeline"][0].dump(), R"({"id":"playable","status":"pending","detail":"d\"q"})");
  EXPECT_EQ(j["source"], "playable_zip");
  EXPECT_EQ(j["generationMode"], "mock");
}

TEST(EventDebugText, names_fields_and_options) {
  EXPECT_EQ(event_debug_text(Reset{}), "Reset");
  // An absent option prints as None and a present one as Some(...), while strings are quoted; an
  // event without fields, like Reset above, is its bare name.
  EXPECT_EQ(event_debug_text(Ready{std::nullopt, "/m"}), R"(Ready { attempt_id: None, playable_path: "/m" })");
  EXPECT_EQ(event_debug_text(LocalStage{"a", 12.5}), R"(LocalStage { attempt_id: "a", stage_percent: Some(12.5) })");
  EXPECT_EQ(event_debug_text(Cloud{"t", cloud::Queued{}}), R"(Cloud { task_id: "t", status: Queued })");
}

}  // namespace
}  // namespace quillow::action_lifecycle
