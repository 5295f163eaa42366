/*
 * Broadcasts clip progress to the windows while holding back rapid repeats, and keeps the timing
 * and attempt checks that go with it. emit_local_clip_progress compares a report with the clip's
 * last one in the shared ClipProgressThrottle, so register_clip_progress_throttle has to run
 * first. The timing and attempt helpers work on their arguments alone.
 */
#include <local_clips/progress.h>

#include <core/native_log.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace quillow::local_clips {

namespace {

std::string count_text(std::optional<std::uint64_t> count) {
  return count ? fmt::format("Some({})", *count) : std::string("None");
}

}  // namespace

std::string clip_progress_log_line(std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                                   std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total) {
  return fmt::format("[native] clip-progress pet={} key={} stage={} completed={} total={}", pet_id, clip_key, stage,
                     count_text(completed), count_text(total));
}

void register_clip_progress_throttle(App& app) { app.state().manage(std::make_shared<ClipProgressThrottle>()); }

void emit_local_clip_progress(App& app, std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                              std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, bool forced,
                              std::optional<std::chrono::steady_clock::time_point> now) {
  const auto at = now.value_or(std::chrono::steady_clock::now());
  bool logged = forced;
  {
    auto& t = app.state().get<ClipProgressThrottle>();
    std::lock_guard hold(t.mutex);
    auto key = std::make_pair(std::string(pet_id), std::string(clip_key));
    auto it = t.last.find(key);
    // A clip's first report has no earlier stage to differ from: it is sent, but logged only when
    // forced.
    if (it != t.last.end()) {
      if (it->second.stage != stage) {
        logged = true;
      } else if (!forced && (at < it->second.at || at - it->second.at < kProgressInterval)) {
        return;
      }
    }
    // Dropped reports have returned by now, so the interval runs from the last one sent; a steady
    // stream cannot keep pushing it back.
    t.last.insert_or_assign(std::move(key), ClipProgressThrottle::LastReport{std::string(stage), at});
  }
  if (logged) native_log_string(app, clip_progress_log_line(pet_id, clip_key, stage, completed, total));
  Json payload = Json::object();
  payload["petId"] = pet_id;
  payload["clipKey"] = clip_key;
  payload["stage"] = stage;
  // An unknown count is left out of the payload, not sent as null.
  if (completed) payload["completed"] = *completed;
  if (total) payload["total"] = *total;
  app.windows().emit_all("local-clip-progress", payload);
}

void add_stage_seconds(StageTiming& timing, std::chrono::steady_clock::time_point now) {
  // A `now` before the start counts as zero, so a stage's total cannot shrink.
  const auto elapsed = now > timing.started ? now - timing.started : std::chrono::steady_clock::duration::zero();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The part below a second is converted apart: 2.5 s gives 2 + 500000000 / 1e9.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  for (auto& [stage, total] : timing.seconds) {
    if (stage == timing.stage) {
      total += seconds;
      return;
    }
  }
  timing.seconds.emplace_back(timing.stage, seconds);
}

bool entry_matches_attempt(std::optional<AttemptView> entry, const std::optional<std::string>& attempt_id) {
  if (!entry || !entry->downloading_or_processing) return false;
  // Two missing ids match, but a missing one never matches a present one.
  if (!entry->attempt_id || !attempt_id) return !entry->attempt_id && !attempt_id;
  return *entry->attempt_id == *attempt_id;
}

}  // namespace quillow::local_clips
