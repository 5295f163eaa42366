/*
 * Works out how many opening frames to trim by comparing each frame's mean border colour with that
 * of the last frame. Each sample is reduced to a border mean, then to a distance from the
 * reference, and the choice is made on those distances alone. Samples without enough screen pixels
 * stay in the list as invalid entries, so an index is always a frame number. When no usable answer
 * exists the trim is 0.
 */
#include <green_screen/settle.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillow::green_screen {

BorderStat border_stat(std::span<const std::uint8_t> sample, ScreenColor color) {
  BorderStat stat;
  if (sample.size() < kSampleBytes) return stat;
  std::uint64_t n = 0, r = 0, g = 0, b = 0;
  for (std::size_t p = 0; p < kSampleSide * kSampleSide; ++p) {
    const std::size_t column = p % kSampleSide;
    // Indices below 192 are the first three rows of 64, those above 3903 the last three; the
    // column tests add three pixels on each side.
    const bool band = p < 192 || p > 3903 || column < 3 || column > 60;
    if (!band) continue;
    const int pr = sample[p * 3], pg = sample[p * 3 + 1], pb = sample[p * 3 + 2];
    // The key channel must lead both others by 40 levels, a fixed margin unlike the ratio test
    // used for detection.
    const bool screen =
        color == ScreenColor::green ? (pg - pr >= 40 && pg - pb >= 40) : (pb - pr >= 40 && pb - pg >= 40);
    if (!screen) continue;
    ++n;
    r += pr;
    g += pg;
    b += pb;
  }
  // This also rules out dividing by zero below.
  if (n < 50) return stat;
  stat.valid = true;
  stat.r = double(r) / double(n);
  stat.g = double(g) / double(n);
  stat.b = double(b) / double(n);
  return stat;
}

std::size_t settle_pick_closest(std::span<const SettleCandidate> candidates, std::size_t best, std::size_t candidate) {
  const SettleCandidate& c = candidates[candidate];
  if (!c.valid || !std::isfinite(c.distance)) return best;
  const SettleCandidate& b = candidates[best];
  const double best_distance = b.valid ? b.distance : std::numeric_limits<double>::infinity();
  return c.distance < best_distance ? candidate : best;
}

std::size_t settle_trim_from(std::span<const SettleCandidate> candidates, double frame_rate) {
  const std::size_t n = candidates.size();
  if (n < 3) return 0;
  const double rounded = std::round(frame_rate);
  // The negated test sends NaN to 0 as well, and huge rates are clamped first because converting
  // an out-of-range double to an integer is undefined.
  const std::size_t by_rate = !(rounded > 0) ? 0
                              : rounded >= double(std::numeric_limits<std::size_t>::max())
                                  ? std::numeric_limits<std::size_t>::max()
                                  : std::size_t(rounded);
  // With 100 samples at 30 fps the window is 25, from n / 4. It never exceeds n - 2, so reading i
  // + 1 below stays in range.
  const std::size_t window = std::min({by_rate, n / 4, n - 2});
  auto within = [&](std::size_t i) { return candidates[i].valid && candidates[i].distance <= 4.0; };
  // Two neighbouring samples must both lie within 4.0, so one passing match does not end the trim.
  for (std::size_t i = 0; i <= window; ++i)
    if (within(i) && within(i + 1)) return i;
  // No settled pair: the closest sample, the earliest among equals. Start
  // from an index that is "infinitely far" unless it is valid itself.
  std::size_t best = 0;
  for (std::size_t i = 1; i <= window; ++i) best = settle_pick_closest(candidates, best, i);
  const SettleCandidate& chosen = candidates[best];
  return chosen.valid && std::isfinite(chosen.distance) ? best : 0;
}

std::size_t settle_trim(std::span<const Sample> samples, ScreenColor color, double frame_rate) {
  if (samples.size() < 3) return 0;
  // The last frame stands for the settled screen; if its border is unusable there is nothing to
  // compare with.
  const BorderStat reference = border_stat(samples.back(), color);
  if (!reference.valid) return 0;
  std::vector<SettleCandidate> candidates(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const BorderStat stat = border_stat(samples[i], color);
    if (!stat.valid) continue;
    const double dr = stat.r - reference.r, dg = stat.g - reference.g, db = stat.b - reference.b;
    candidates[i] = {true, std::sqrt(dr * dr + dg * dg + db * db)};
  }
  return settle_trim_from(candidates, frame_rate);
}

}  // namespace quillow::green_screen
