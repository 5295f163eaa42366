/*
 * Pins down how a green-screen clip is analysed: which border pixels are counted, how the screen
 * colour and its key colours follow from them, how many leading samples are trimmed, and how stage
 * times become progress counts. The colour tests start from a grey frame, which counts as neither
 * screen colour, and paint chosen pixels at the positions that sampled() finds by probing.
 * Expected values are exact, so changing a threshold, a rounding or a tie rule shows up here.
 */
#include <green_screen/screen.h>
#include <green_screen/settle.h>
#include <green_screen/stage_timing.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quillow::green_screen {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

std::vector<std::uint8_t> rgb_frame(std::uint32_t w, std::uint32_t h, Rgb fill) {
  std::vector<std::uint8_t> f;
  f.reserve(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) f.insert(f.end(), {fill.r, fill.g, fill.b});
  return f;
}

// Frames here are tightly packed RGB, three bytes a pixel, so the width has to be passed along
// with the buffer.
void put(std::vector<std::uint8_t>& f, std::uint32_t w, std::uint32_t x, std::uint32_t y, Rgb c) {
  std::uint8_t* p = f.data() + (std::size_t(y) * w + x) * 3;
  p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

constexpr Rgb kBlue{20, 30, 200}, kGreen{20, 200, 30}, kGrey{100, 100, 100};

// The sampled border pixels of a frame, in the order they are visited.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sampled(std::uint32_t w, std::uint32_t h) {
  // Mark each pixel with a unique blue and read back which ones counted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // A fresh grey frame per probe keeps earlier marks from being counted, at the cost of w * h
      // frames; use it on small sizes only.
      auto f = rgb_frame(w, h, kGrey);
      put(f, w, x, y, kBlue);
      if (count_screen_pixels(f, w, h, 3).blue == 1) out.emplace_back(x, y);
    }
  return out;
}

TEST(ScreenColor, samples_a_border_band_at_a_size_dependent_step) {
  // 64 x 64: bands of 3, step 1: 64 * 6 + 58 * 6 = 732 pixels.
  EXPECT_EQ(sampled(64, 64).size(), 732u);
  // 1080 x 1920: band_x 64, band_y 115, step 4: count from the rule directly.
  auto f = rgb_frame(1080, 1920, kBlue);
  // Stepping by 4 from 0 visits 57 full rows of 270 pixels in the top and bottom bands and 423
  // rows of 32 in between: 15390 + 13536 = 28926.
  EXPECT_EQ(count_screen_pixels(f, 1080, 1920, 3).blue, 28926u);
}

TEST(ScreenColor, decides_by_counts_with_blue_winning_ties) {
  struct Case {
    std::uint32_t blue, green;
    std::optional<ScreenColor> expected;
  };
  // A colour needs 50 pixels to be chosen: 49 of each decides nothing, while exactly 50 blue is
  // enough.
  for (const Case& c : {Case{60, 60, ScreenColor::blue}, Case{49, 49, std::nullopt}, Case{40, 60, ScreenColor::green},
                        Case{50, 0, ScreenColor::blue}, Case{0, 0, std::nullopt}}) {
    auto f = rgb_frame(64, 64, kGrey);
    const auto positions = sampled(64, 64);
    // Shared by both loops, so the green pixels start where the blue ones stopped and overwrite
    // none of them.
    std::size_t i = 0;
    for (std::uint32_t k = 0; k < c.blue; ++k, ++i) put(f, 64, positions[i].first, positions[i].second, kBlue);
    for (std::uint32_t k = 0; k < c.green; ++k, ++i) put(f, 64, positions[i].first, positions[i].second, kGreen);
    EXPECT_EQ(detect_screen_color(f, 64, 64, std::nullopt), c.expected) << c.blue << "/" << c.green;
  }
}

TEST(ScreenColor, a_hint_wins_with_a_single_matching_border_pixel) {
  auto f = rgb_frame(64, 64, kBlue);
  // One green pixel against 731 blue: enough to satisfy the hint, but without a hint the counts
  // still give blue.
  put(f, 64, 0, 0, kGreen);
  EXPECT_EQ(detect_screen_color(f, 64, 64, ScreenColor::green), ScreenColor::green);
  EXPECT_EQ(detect_screen_color(f, 64, 64, std::nullopt), ScreenColor::blue);
  auto blue_only = rgb_frame(64, 64, kBlue);
  // A hint with no matching border pixel is dropped and the counts decide.
  EXPECT_EQ(detect_screen_color(blue_only, 64, 64, ScreenColor::green), ScreenColor::blue);
  EXPECT_EQ(detect_screen_color({}, 0, 0, ScreenColor::green), std::nullopt);
}

TEST(KeyColor, orders_buckets_by_count_then_by_quantised_colour) {
  auto f = rgb_frame(64, 64, kGrey);
  const auto positions = sampled(64, 64);
  std::size_t i = 0;
  // The captured index moves on between calls, so each colour gets its own border positions and
  // its count stays exact.
  auto paint = [&](Rgb c, int n) {
    for (int k = 0; k < n; ++k, ++i) put(f, 64, positions[i].first, positions[i].second, c);
  };
  paint({0, 0, 200}, 5);
  paint({0, 0, 230}, 9);
  paint({30, 0, 150}, 5);  // same count as (0,0,200): larger quantised red goes later
  paint({0, 0, 100}, 3);
  paint({0, 0, 70}, 1);  // fifth bucket: left out
  const auto colours = estimate_key_color(f, 64, 64, ScreenColor::blue);
  EXPECT_EQ(colours, (std::vector<KeyColor>{{0, 0, 230}, {0, 0, 200}, {30, 0, 150}, {0, 0, 100}}));
}

TEST(KeyColor, averages_each_bucket_with_integer_division) {
  auto f = rgb_frame(64, 64, kGrey);
  const auto positions = sampled(64, 64);
  put(f, 64, positions[0].first, positions[0].second, {10, 20, 200});
  put(f, 64, positions[1].first, positions[1].second, {11, 21, 203});
  // Both pixels share one bucket: (10 + 11) / 2 = 10, (20 + 21) / 2 = 20 and (200 + 203) / 2 =
  // 201, each rounded down.
  EXPECT_EQ(estimate_key_color(f, 64, 64, ScreenColor::blue), (std::vector<KeyColor>{{10, 20, 201}}));
}

TEST(KeyPalette, keeps_colours_at_least_ten_apart_and_at_most_sixteen) {
  // The offset (6, 8, 0) is exactly ten long, since 36 + 64 = 100, and both stay; (5, 8, 0) gives
  // 89, so below only the first colour survives.
  EXPECT_EQ(merge_key_palette(std::vector<KeyColor>{{10, 20, 200}, {16, 28, 200}}).size(), 2u);
  EXPECT_EQ(merge_key_palette(std::vector<KeyColor>{{10, 20, 200}, {15, 28, 200}}),
            (std::vector<KeyColor>{{10, 20, 200}}));
  std::vector<KeyColor> many;
  // Neighbours are exactly ten apart, so distance rejects none and only the cap applies: the
  // sixteenth colour is 15 * 10 = 150.
  for (int i = 0; i < 20; ++i) many.push_back({0, 0, i * 10});
  const auto palette = merge_key_palette(many);
  ASSERT_EQ(palette.size(), 16u);
  EXPECT_EQ(palette.back(), (KeyColor{0, 0, 150}));
}

// Samples whose border mean sits at a given distance (along red) from the
// last sample's.
Sample blue_sample(double red) {
  Sample s(kSampleBytes);
  for (std::size_t p = 0; p < 4096; ++p) {
    // The red value is the distance, because the reference sample has red 0 and equal green and
    // blue; it is rounded to a whole number, so 3.5 becomes 4.
    s[p * 3] = std::uint8_t(std::lround(red));
    s[p * 3 + 1] = 0;
    s[p * 3 + 2] = 200;
  }
  return s;
}

TEST(SettleTrim, picks_the_first_settled_pair_or_the_closest_sample) {
  struct Case {
    const char* name;
    std::vector<double> distances;  // per sample; the last one is the reference
    double fps;
    std::size_t trim;
  };
  // The window W is the smallest of the frame rate, a quarter of the sample count and the count
  // less two. With 13 samples at 3 fps it is 3, so the closer sample at index 4 is out of reach
  // and index 1 wins.
  const std::vector<Case> cases = {
      {"two_samples", {50, 0}, 24, 0},
      {"pair_within_window", {9, 3, 3.5, 60, 50, 40, 30, 20, 0}, 30, 1},  // W = min(30, 2, 7) = 2
      {"closest_when_no_pair", {9, 3, 8, 7, 2, 50, 50, 50, 50, 50, 50, 50, 0}, 3, 1},
      {"equal_closest_earliest", {9, 8, 5, 7, 6, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0}, 24, 2},
      {"slow_rate_checks_index_zero_only", {9, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 0}, 0.4, 0},
      {"settled_from_start", {1, 1, 9, 0}, 24, 0},
  };
  for (const Case& c : cases) {
    std::vector<Sample> samples;
    for (double d : c.distances) samples.push_back(blue_sample(d));
    EXPECT_EQ(settle_trim(samples, ScreenColor::blue, c.fps), c.trim) << c.name;
  }
}

TEST(SettleTrim, needs_a_valid_reference) {
  std::vector<Sample> samples(5, blue_sample(0));
  Sample weak(kSampleBytes, 0);  // 49 screen pixels in the band only
  for (std::size_t p = 0; p < 49; ++p) weak[p * 3 + 2] = 200;
  // With a usable reference of red 0, this distant first sample would be trimmed; the result 0
  // shows that an invalid last sample turns trimming off.
  samples[0] = blue_sample(30);
  samples.back() = weak;
  EXPECT_EQ(settle_trim(samples, ScreenColor::blue, 24), 0u);
  // Invalid samples never settle; the closest valid one wins.
  std::vector<SettleCandidate> candidates = {{false, 0}, {true, 6}, {true, 5}, {false, 0}, {true, 0},
                                             {true, 0},  {true, 0}, {true, 0}, {true, 0},  {true, 0},
                                             {true, 0},  {true, 0}, {true, 0}};
  EXPECT_EQ(settle_trim_from(candidates, 2), 2u);
  EXPECT_EQ(settle_pick_closest(candidates, 0, 3), 0u);
  EXPECT_EQ(settle_pick_closest(candidates, 0, 1), 1u);
}

TEST(SettleTrim, window_is_bounded_by_rate_quarter_and_count) {
  // 600 samples at 24 fps: at most 24 frames are dropped even if none settles.
  std::vector<SettleCandidate> far(600, {true, 50});
  // Index 30 is closer but lies beyond the window of min(24, 150, 598) = 24; index 24 is still
  // inside, so the bound is inclusive.
  far[30] = {true, 1};
  far[24] = {true, 2};
  far.back() = {true, 0};
  EXPECT_EQ(settle_trim_from(far, 24), 24u);
}

TEST(StageTiming, estimates_from_the_square_crop_and_the_output_size) {
  const auto e = estimate_stage_timing(1080, 1920, 5, 0, "wave");
  EXPECT_DOUBLE_EQ(e.sampling, 0.2);
  // The 1080 x 1080 crop is 1.1664 megapixels: 1.1664 * 5 s * 4.6 = 26.8272. The sleep_loop figure
  // below uses the whole frame instead: 2.0736 * 5 * 4.6 = 47.6928.
  EXPECT_NEAR(e.encoding, 26.8272, 1e-9);
  // Five seconds give 40 output frames, each 512 x 512, or 0.262144 megapixels.
  EXPECT_NEAR(e.framing, 40 * 0.26214400 * 0.37, 1e-6);
  EXPECT_NEAR(e.verifying, 40 * 0.26214400 * 0.07, 1e-6);
  EXPECT_NEAR(estimate_stage_timing(1080, 1920, 5, 0, "sleep_loop").encoding, 47.6928, 1e-9);
  const auto tiny = estimate_stage_timing(64, 64, 0.05, 0, "wave");
  EXPECT_NEAR(tiny.encoding, 0.01 * 0.1 * 4.6, 1e-12);  // mp floor, active floor
  EXPECT_NEAR(tiny.framing, 1 * 0.01 * 0.37, 1e-12);    // one frame, out floor
}

TEST(StageTiming, maps_progress_onto_the_whole_conversion) {
  const StageEstimate e{0.2, 3, 2, 0.5};
  struct Case {
    double fraction;
    std::uint64_t completed;
  };
  // Counts are milliseconds and include the earlier stages: half of encoding is 200 + 1500 = 1700.
  // A fraction above 1 stops at the stage's end, 3200, while -1 gives 0, not the stage's start of
  // 200.
  for (const Case& c : {Case{0, 200}, Case{0.5, 1700}, Case{1.2, 3200}, Case{-1, 0}})
    EXPECT_EQ(encoding_counts(e, c.fraction).completed, c.completed) << c.fraction;
  EXPECT_EQ(encoding_counts(e, 0).total, 5700u);
  EXPECT_EQ(framing_counts(e, 0.25).completed, 3700u);
  EXPECT_EQ(verifying_counts(e, 1).completed, 5700u);
  // An empty estimate still has a total of 1, so a progress ratio never divides by zero.
  EXPECT_EQ(encoding_counts(StageEstimate{}, 0.5).total, 1u);
  // Values that do not fit are mapped, not cast: NaN becomes 0 and too large a number becomes the
  // maximum.
  EXPECT_EQ(round_to_u64(std::nan("")), 0u);
  EXPECT_EQ(round_to_u64(2.5), 3u);
  EXPECT_EQ(round_to_u64(1e30), UINT64_MAX);
}

}  // namespace
}  // namespace quillow::green_screen
