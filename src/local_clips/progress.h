#pragma once

#include <core/app.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillow::local_clips {

inline constexpr std::chrono::milliseconds kProgressInterval{200};

// The last stage reported per clip since start, behind "clip progress
// throttle lock": taken inside the RuntimeStates lock, never the other way
// round, and held only for the lookup and the update. Setup registers it.
struct ClipProgressThrottle {
  struct LastReport {
    std::string stage;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, LastReport, std::less<>> last;
};
void register_clip_progress_throttle(App& app);

// Broadcasts `local-clip-progress` {petId, clipKey, stage, completed?, total?}.
// A report that repeats its clip's last stage within 200 ms is dropped unless
// forced. A change of a clip's stage and every forced report are also
// written to the native log. `now` is for tests; callers leave it empty.
void emit_local_clip_progress(App& app, std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                              std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, bool forced,
                              std::optional<std::chrono::steady_clock::time_point> now = std::nullopt);

// "[native] clip-progress pet=… key=… stage=… completed=Some(n)|None total=…"
std::string clip_progress_log_line(std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                                   std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total);

// Time spent per stage of one attempt.
struct StageTiming {
  std::string stage;
  std::chrono::steady_clock::time_point started{};
  std::vector<std::pair<std::string, double>> seconds;  // in the order stages first ended
};

// Books the time since the current stage began to its entry (added to an
// existing one of the same name). The current stage itself is unchanged.
void add_stage_seconds(StageTiming& timing, std::chrono::steady_clock::time_point now);

// The part of an action's runtime entry that decides whether a report
// still belongs to its attempt.
struct AttemptView {
  bool downloading_or_processing = false;
  std::optional<std::string> attempt_id;
};
bool entry_matches_attempt(std::optional<AttemptView> entry, const std::optional<std::string>& attempt_id);

}  // namespace quillow::local_clips
