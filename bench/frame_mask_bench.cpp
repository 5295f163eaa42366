// Time the shell takes to read which pixels of a frame show (FrameMask::scan),
// on a picture the size of the pet's window (253 x 221) with a sprite-like body
// in it, beside the baseline of reading each pixel's alpha on its own into the
// same runs, in alternating blocks of one run. Both must find the same runs.
//   quillow_frame_mask_bench [blocks] [scans a block]

#include <shell/frame_cut.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quillow::shell;

namespace {

constexpr int kWidth = 253, kHeight = 221;
using Rows = std::vector<std::vector<std::pair<int, int>>>;

// A body and a head with soft edges, towards the bottom, on transparency.
std::vector<std::uint8_t> sprite_picture() {
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double d = std::min(std::hypot((x - 126.0) / 90.0, (y - 150.0) / 65.0),
                                std::hypot((x - 140.0) / 50.0, (y - 70.0) / 45.0));
      const double a = std::clamp((1.0 - d) * 40.0, 0.0, 1.0) * 255.0;
      std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 4];
      p[0] = p[1] = p[2] = std::uint8_t(a * 0.8);
      p[3] = std::uint8_t(a);
    }
  return pixels;
}

// The baseline: each pixel's alpha read on its own, into rows kept from the last scan.
void byte_at_a_time(const std::uint8_t* pixels, Rows& rows) {
  rows.resize(kHeight);
  for (int y = 0; y < kHeight; ++y) {
    rows[std::size_t(y)].clear();
    const std::uint8_t* alpha = pixels + std::size_t(y) * kWidth * 4 + 3;
    int x = 0;
    while (x < kWidth) {
      while (x < kWidth && alpha[std::size_t(x) * 4] < kShownAlpha) ++x;
      if (x == kWidth) break;
      const int begin = x;
      while (x < kWidth && alpha[std::size_t(x) * 4] >= kShownAlpha) ++x;
      rows[std::size_t(y)].emplace_back(begin, x);
    }
  }
}

Rows rows_of(const FrameMask& mask) {
  Rows rows(kHeight);
  for (const auto& a : mask.areas())
    for (std::uint32_t y = 0; y < a.height; ++y) rows[std::size_t(a.y) + y].emplace_back(a.x, a.x + int(a.width));
  for (auto& row : rows) std::sort(row.begin(), row.end());
  return rows;
}

template <typename F>
double micros_a_scan(int scans, F&& scan) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < scans; ++i) scan();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() / scans;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int scans = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  const std::vector<std::uint8_t> pixels = sprite_picture();
  FrameMask mask;
  mask.scan(pixels.data(), std::size_t(kWidth) * 4, kWidth, kHeight, 3, 0, kHeight);
  Rows reference;
  byte_at_a_time(pixels.data(), reference);
  if (rows_of(mask) != reference) {
    std::fprintf(stderr, "the scan and the baseline disagree\n");
    return 1;
  }
  std::vector<double> baseline, scanned;
  std::size_t sink = 0;
  for (int b = 0; b < blocks; ++b) {
    baseline.push_back(micros_a_scan(scans, [&] {
      byte_at_a_time(pixels.data(), reference);
      sink += reference.size();
    }));
    scanned.push_back(micros_a_scan(scans, [&] {
      mask.scan(pixels.data(), std::size_t(kWidth) * 4, kWidth, kHeight, 3, 0, kHeight);
      sink += std::size_t(mask.height());
    }));
  }
  std::printf("%dx%d picture, %d blocks of %d scans, median microseconds a scan (%zu)\n", kWidth, kHeight, blocks,
              scans, sink % 10);
  std::printf("  %-34s %8.2f\n", "baseline: each alpha on its own", median(baseline));
  std::printf("  %-34s %8.2f  (%.2fx)\n", "FrameMask::scan", median(scanned), median(scanned) / median(baseline));
  return 0;
}
