#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillow::green_screen {

// The failure text of a job that was cancelled or superseded.
inline constexpr std::string_view kCancelledText = "Action processing was cancelled.";

// Where a job's stage reports go: (stage, completed, total, forced), and the
// job's cancellation.
using StageReporter = std::function<void(std::string_view stage, std::optional<std::uint64_t> completed,
                                         std::optional<std::uint64_t> total, bool forced)>;
struct ProgressTarget {
  StageReporter report;
  std::stop_token cancel;

  void stage(std::string_view name, std::optional<std::uint64_t> completed = std::nullopt,
             std::optional<std::uint64_t> total = std::nullopt, bool forced = false) const {
    if (report) report(name, completed, total, forced);
  }
  bool cancelled() const { return cancel.stop_requested(); }
};

// Estimated seconds of the four stages of the video road.
struct StageEstimate {
  double sampling = 0;
  double encoding = 0;
  double framing = 0;
  double verifying = 0;
};

StageEstimate estimate_stage_timing(double width, double height, double duration, double trim_seconds,
                                    std::string_view action_key);

// Nearest integer, halves away from zero; negative and NaN give 0, large
// values saturate.
std::uint64_t round_to_u64(double value);

struct StageCounts {
  std::uint64_t completed = 0;
  std::uint64_t total = 1;
};
// Milliseconds done and in all, on the scale of the whole conversion.
StageCounts encoding_counts(const StageEstimate& estimate, double fraction);
StageCounts framing_counts(const StageEstimate& estimate, double progress);
StageCounts verifying_counts(const StageEstimate& estimate, double progress);

// One "encoding" report, not forced.
void report_stage_progress(const ProgressTarget& target, const StageEstimate& estimate, double fraction);

}  // namespace quillow::green_screen
