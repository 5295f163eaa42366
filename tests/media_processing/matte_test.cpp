#include <green_screen/matte.h>

#include "pixel_grid.h"

#include <gtest/gtest.h>

namespace quillow::media_processing {
namespace {

using namespace testing;
using green_screen::KeyColor;
using green_screen::Mask;

std::vector<std::string> mask_rows(const Mask& m, std::uint32_t w) {
  std::vector<std::string> rows;
  for (std::size_t y = 0; y * w < m.size(); ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < w; ++x) row += m[y * w + x] ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(DilateMask, grows_a_square_window_clipped_at_the_edges) {
  Mask m(7 * 5, 0);
  m[2 * 7 + 3] = 1;  // centre
  m[0 * 7 + 0] = 1;  // corner
  EXPECT_EQ(mask_rows(green_screen::dilate_mask(m, 7, 5, 1), 7),
            (std::vector<std::string>{"##.....", "#####..", "..###..", "..###..", "......."}));
  EXPECT_EQ(mask_rows(green_screen::dilate_mask(m, 7, 5, 2), 7),
            (std::vector<std::string>{"######.", "######.", "######.", ".#####.", ".#####."}));
  EXPECT_EQ(green_screen::dilate_mask(Mask(4, 0), 2, 2, 3), Mask(4, 0));
}

// Keyed screen (transparent), subject, and a screen-coloured island that
// keyed transparent too.
const Rgba kScreen{20, 220, 20, 0};
const Rgba kSubject{128, 128, 128, 200};
const std::vector<KeyColor> kPalette{{20, 220, 20}};

TEST(PaletteMatte, clears_the_border_background_and_restores_the_subject) {
  // 's' is screen colour enclosed by the subject: not reachable from the border.
  Frame f = frame_from_grid(
      {
          "..............",
          "..............",
          "..............",
          "..............",
          "....######....",
          "....#ss###....",
          "....#ss###....",
          "....######....",
          "..............",
          "..............",
          "..............",
          "..............",
      },
      {{'.', kScreen}, {'#', kSubject}, {'s', kScreen}});
  green_screen::palette_matte(f.pixels, f.width, f.height, kPalette);
  // Within two pixels of the subject the background keeps its pixels (alpha
  // 0 stays 0, colour stays); beyond it is cleared. The subject is near the
  // background everywhere (it is only 4 rows high), and d >= 112 restores
  // its alpha to at least 200 only; its pixels keep alpha 200.
  EXPECT_EQ(pixel(f, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(f, 1, 4), (Rgba{0, 0, 0, 0}));  // three from the subject
  EXPECT_EQ(pixel(f, 2, 4), kScreen);             // two from the subject
  EXPECT_EQ(pixel(f, 3, 2), kScreen);
  EXPECT_EQ(pixel(f, 5, 5), kScreen);  // enclosed island untouched
  EXPECT_EQ(pixel(f, 4, 4)[3], 200);
}

TEST(PaletteMatte, makes_the_inner_subject_opaque) {
  Frame f = solid_frame(16, 16, kScreen);
  fill_rect(f, 3, 3, 10, 10, kSubject);
  green_screen::palette_matte(f.pixels, f.width, f.height, kPalette);
  EXPECT_EQ(pixel(f, 7, 7)[3], 255);  // three or more from the background
  EXPECT_EQ(pixel(f, 5, 7)[3], 255);  // three from the background
  EXPECT_EQ(pixel(f, 4, 7)[3], 200);  // two from it: d >= 112 gives max(A, 200)
  EXPECT_EQ(pixel(f, 3, 7)[3], 200);
  EXPECT_EQ(pixel(f, 0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(PaletteMatte, an_opaque_border_without_screen_colour_clears_nothing) {
  Frame f = solid_frame(6, 6, {90, 60, 50, 130});
  set_pixel(f, 2, 2, {10, 10, 10, 20});  // dark and clear: neither rule restores it
  green_screen::palette_matte(f.pixels, f.width, f.height, kPalette);
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixel(f, x, y)[3], (x == 2 && y == 2) ? 20 : 255) << x << "," << y;
}

TEST(PaletteMatte, a_dark_clear_border_pixel_seeds_the_fill_which_spreads_only_through_screen) {
  Frame f = solid_frame(7, 3, {90, 60, 50, 255});
  set_pixel(f, 0, 1, {5, 5, 5, 0});  // clear seed
  set_pixel(f, 1, 1, {5, 5, 5, 0});  // clear but not screen: not reached
  green_screen::palette_matte(f.pixels, f.width, f.height, kPalette);
  EXPECT_EQ(pixel(f, 0, 1), (Rgba{5, 5, 5, 0}));  // background but near the subject: kept
  EXPECT_EQ(pixel(f, 1, 1), (Rgba{5, 5, 5, 0}));  // not background, too dark to restore
}

struct SpillCase {
  const char* name;
  Rgba spill;
  Rgba neighbours;  // fills the subject around the pixel
  std::uint8_t expected_green;
};

class PaletteSpill : public ::testing::TestWithParam<SpillCase> {};

TEST_P(PaletteSpill, pulls_green_back_towards_the_references) {
  const SpillCase& c = GetParam();
  Frame f = solid_frame(24, 24, kScreen);
  fill_rect(f, 2, 2, 20, 20, c.neighbours);
  set_pixel(f, 12, 12, c.spill);
  green_screen::palette_matte(f.pixels, f.width, f.height, kPalette);
  const Rgba out = pixel(f, 12, 12);
  EXPECT_EQ(out[1], c.expected_green);
  EXPECT_EQ(out[0], c.spill[0]);
  EXPECT_EQ(out[2], c.spill[2]);
}

INSTANTIATE_TEST_SUITE_P(Cases, PaletteSpill,
                         ::testing::Values(
                             // Dark neighbours are no references: fewer than four, target G - min(excess, 36).
                             SpillCase{"few_references", {100, 200, 90, 255}, {40, 40, 40, 255}, 169},
                             // Neutral neighbours of ratio 1.1: target 110, 200 - 0.85 * 90 = 123.5 rounds up.
                             SpillCase{"median_reference", {100, 200, 90, 255}, {100, 110, 100, 255}, 124},
                             SpillCase{"excess_eight_changes", {50, 58, 50, 255}, {40, 40, 40, 255}, 51},
                             SpillCase{"excess_seven_untouched", {50, 57, 50, 255}, {40, 40, 40, 255}, 57}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefineMatte, clears_transparent_border_regions_and_makes_the_subject_opaque) {
  const Rgba clear{0, 0, 250, 10};
  const Rgba body{90, 80, 70, 150};
  Frame f = solid_frame(20, 14, clear);
  fill_rect(f, 8, 4, 6, 6, body);
  green_screen::refine_matte(f.pixels.data(), f.pixels.size(), f.width, f.height, false);
  EXPECT_EQ(alpha_grid(f), (std::vector<std::string>{
                               "00000000000000000000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000????????????000",
                               "00000000000000000000",
                           }));
}

TEST(RefineMatte, keeps_three_pixels_round_the_background_and_clears_four_away) {
  const Rgba clear{0, 0, 250, 10};
  const Rgba body{90, 80, 70, 255};
  Frame f = solid_frame(30, 30, clear);
  fill_rect(f, 8, 8, 14, 14, body);
  green_screen::refine_matte(f.pixels.data(), f.pixels.size(), f.width, f.height, false);
  EXPECT_EQ(pixel(f, 5, 15), clear);               // three from the subject
  EXPECT_EQ(pixel(f, 4, 15), (Rgba{0, 0, 0, 0}));  // four from it
  EXPECT_EQ(pixel(f, 15, 15), body);
}

struct ClampCase {
  bool green;
  Rgba in;
  Rgba out;
};

TEST(RefineMatte, clamps_a_small_screen_excess_in_the_subject) {
  for (const ClampCase& c : {
           ClampCase{true, {40, 120, 70, 255}, {40, 70, 70, 255}},
           ClampCase{true, {40, 131, 70, 255}, {40, 131, 70, 255}},  // excess 61 is left alone
           ClampCase{false, {40, 70, 120, 255}, {40, 70, 70, 255}},
           ClampCase{false, {40, 120, 70, 255}, {40, 120, 70, 255}},  // green excess, blue screen
           ClampCase{true, {40, 60, 30, 100}, {40, 60, 30, 100}},     // too dark and too clear
           ClampCase{true, {80, 60, 30, 30}, {80, 60, 30, 255}},      // bright enough
       }) {
    // Enclosed by an opaque body, so the pixel is never background.
    Frame f = solid_frame(9, 9, {90, 80, 70, 255});
    set_pixel(f, 4, 4, c.in);
    green_screen::refine_matte(f.pixels.data(), f.pixels.size(), 9, 9, c.green);
    EXPECT_EQ(pixel(f, 4, 4), c.out) << int(c.in[1]);
  }
}

TEST(RefineMatte, handles_tiny_and_short_buffers) {
  Frame one = solid_frame(1, 1, {1, 2, 3, 4});
  green_screen::refine_matte(one.pixels.data(), one.pixels.size(), 1, 1, true);
  EXPECT_EQ(pixel(one, 0, 0), (Rgba{0, 0, 0, 0}));  // its only pixel is a border seed
  Frame short_buffer = solid_frame(2, 2, {1, 2, 3, 4});
  green_screen::refine_matte(short_buffer.pixels.data(), 15, 2, 2, true);
  EXPECT_EQ(pixel(short_buffer, 0, 0), (Rgba{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quillow::media_processing
