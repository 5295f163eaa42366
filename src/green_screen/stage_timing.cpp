/*
 * Splits a video conversion's estimated time into four stages and turns progress within one stage
 * into milliseconds done on a single scale. An estimate is made first; the count functions then
 * add the full time of earlier stages to the finished share of the current one, over the same
 * total, so the bar does not jump back between stages.
 */
#include <green_screen/stage_timing.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillow::green_screen {

StageEstimate estimate_stage_timing(double width, double height, double duration, double trim_seconds,
                                    std::string_view action_key) {
  double w = width, h = height;
  // The keying crops to a square except for this one action.
  if (action_key != "sleep_loop") w = h = std::min(w, h);
  const double active = std::max(duration - trim_seconds, 0.1);
  const double mp = std::max(w * h / 1'000'000.0, 0.01);
  const double scale = std::min(512.0 / std::max(std::max(w, h), 1.0), 1.0);
  // The output side is limited to 512: a 1920x1080 source is cropped to 1080x1080, scaled by
  // 512/1080, and gives 0.262144 megapixels.
  const double out = std::max(mp * scale * scale, 0.01);
  const double frames = std::max(std::ceil(8.0 * active), 1.0);
  return {0.2, mp * active * 4.6, frames * out * 0.37, frames * out * 0.07};
}

std::uint64_t round_to_u64(double value) {
  // The negated test also catches NaN, which fails each comparison.
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  // The limit is 2^64, since the largest 64-bit integer has no exact double; converting a value
  // this large would be undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(rounded);
}

namespace {
std::uint64_t total_of(const StageEstimate& e) {
  const std::uint64_t total = round_to_u64(1000.0 * (e.sampling + e.encoding + e.framing + e.verifying));
  // At least 1, so completed over total can be divided.
  return total == 0 ? 1 : total;
}
double capped(double p) { return std::min(1.0, p); }
}  // namespace

StageCounts encoding_counts(const StageEstimate& e, double fraction) {
  return {round_to_u64(1000.0 * (capped(fraction) * e.encoding + e.sampling)), total_of(e)};
}

StageCounts framing_counts(const StageEstimate& e, double p) {
  return {round_to_u64(1000.0 * (e.sampling + e.encoding + e.framing * capped(p))), total_of(e)};
}

StageCounts verifying_counts(const StageEstimate& e, double p) {
  return {round_to_u64(1000.0 * (e.sampling + e.encoding + e.framing + e.verifying * capped(p))), total_of(e)};
}

void report_stage_progress(const ProgressTarget& target, const StageEstimate& estimate, double fraction) {
  const StageCounts counts = encoding_counts(estimate, fraction);
  target.stage("encoding", counts.completed, counts.total, false);
}

}  // namespace quillow::green_screen
