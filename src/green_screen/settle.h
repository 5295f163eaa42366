#pragma once

#include <green_screen/screen.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillow::green_screen {

inline constexpr std::uint32_t kSampleSide = 64;
inline constexpr std::size_t kSampleBytes = kSampleSide * kSampleSide * 3;

// One 64 x 64 RGB24 sample per source frame, in frame order.
using Sample = std::vector<std::uint8_t>;

// The mean screen colour along a sample's 3-pixel border, when at least 50
// border pixels look like the screen.
struct BorderStat {
  bool valid = false;
  double r = 0, g = 0, b = 0;
};
BorderStat border_stat(std::span<const std::uint8_t> sample, ScreenColor color);

struct SettleCandidate {
  bool valid = false;
  double distance = 0;
};

// One step of the closest-sample choice: the candidate wins only when it is
// valid, finite and strictly closer than `best`.
std::size_t settle_pick_closest(std::span<const SettleCandidate> candidates, std::size_t best, std::size_t candidate);

// The number of frames at the start whose border has not settled yet.
std::size_t settle_trim(std::span<const Sample> samples, ScreenColor color, double frame_rate);

// Candidates given directly (the statistic already taken), for the choice
// itself.
std::size_t settle_trim_from(std::span<const SettleCandidate> candidates, double frame_rate);

}  // namespace quillow::green_screen
