/*
 * Follows an action strip through its processing: loading the PNG, checking the grid layout,
 * keying the screen colour out of a cell, and clearing leftover lines and seams near the cell
 * edges. The frames are drawn in code with sizes chosen to sit on either side of a threshold, so
 * the tests document the exact limits. Most checks look at alpha, since the cleanup steps clear
 * pixels by setting it to 0. In the nine-cell tests, cells are numbered row by row from the top
 * left.
 */
#include <media_processing/chroma_key.h>
#include <media_processing/image_codec.h>
#include <media_processing/strip_cleanup.h>
#include <media_processing/strip_edge_fragments.h>
#include <media_processing/strip_processor.h>

#include "pixel_grid.h"
#include "png_fixture.h"

#include <gtest/gtest.h>

namespace quillow::media_processing {
namespace {

using namespace testing;
using green_screen::ScreenColor;

const Rgba kBlueScreen{20, 30, 200, 255};
const Rgba kGreenScreen{20, 200, 30, 255};
const Rgba kFur{200, 150, 90, 255};

TEST(StripCellKeying, keys_the_screen_away_and_keeps_the_subject) {
  Frame cell = solid_frame(100, 100, kBlueScreen);
  fill_rect(cell, 30, 30, 40, 40, kFur);
  auto colour = key_strip_cell(cell, std::nullopt);
  ASSERT_TRUE(colour);
  EXPECT_EQ(*colour, ScreenColor::blue);
  // A keyed pixel loses its colour as well as its alpha, so no blue remains under the
  // transparency.
  EXPECT_EQ(pixel(cell, 5, 5), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(cell, 50, 50), kFur);
}

TEST(StripCellKeying, decides_the_colour_from_border_counts_and_the_hint) {
  struct Case {
    const char* name;
    int blue, green;  // border pixels painted, in scan order, on a grey cell
    std::optional<ScreenColor> hint;
    ScreenColor expected;
  };
  for (const Case& c : {Case{"tie_goes_to_blue", 60, 60, std::nullopt, ScreenColor::blue},
                        Case{"more_green", 40, 60, std::nullopt, ScreenColor::green},
                        Case{"neither_reaches_fifty", 40, 40, std::nullopt, ScreenColor::blue},
                        Case{"hint_with_one_sample", 200, 1, ScreenColor::green, ScreenColor::green}}) {
    Frame cell = solid_frame(100, 100, {100, 100, 100, 255});
    int blue = c.blue, green = c.green;
    // Fills the top three rows column by column, blue first; 100 * 3 = 300 places are enough for
    // the largest case of 201 pixels.
    for (std::uint32_t x = 0; x < 100 && (blue || green); ++x)
      for (std::uint32_t y = 0; y < 3 && (blue || green); ++y) {
        if (blue) set_pixel(cell, x, y, kBlueScreen), --blue;
        else set_pixel(cell, x, y, kGreenScreen), --green;
      }
    auto colour = key_strip_cell(cell, c.hint);
    ASSERT_TRUE(colour) << c.name;
    EXPECT_EQ(*colour, c.expected) << c.name;
  }
}

TEST(StripCellKeying, a_border_without_screen_fails_and_leaves_the_cell) {
  Frame cell = solid_frame(50, 50, {100, 100, 100, 255});
  const Frame before = cell;
  // A hint cannot replace missing samples: with no screen pixel on the border, keying fails before
  // the cell is changed.
  auto colour = key_strip_cell(cell, ScreenColor::green);
  ASSERT_FALSE(colour);
  EXPECT_EQ(colour.error(), "Could not sample chroma screen colors");
  EXPECT_EQ(cell.pixels, before.pixels);
}

TEST(StripCellKeying, alpha_is_the_product_of_screen_and_palette_terms) {
  // A green cell; the inner pixel is strongly green but far from the screen
  // shade, so the screen term alone makes it clear.
  Frame cell = solid_frame(40, 40, kGreenScreen);
  fill_rect(cell, 12, 12, 16, 16, kFur);
  set_pixel(cell, 20, 20, {40, 200, 40, 255});
  ASSERT_TRUE(key_strip_cell(cell, std::nullopt));
  EXPECT_EQ(pixel(cell, 20, 20)[3], 0);
  // This pixel is fur, four pixels inside the patch, so the clearing does not eat into the
  // subject.
  EXPECT_EQ(pixel(cell, 16, 20)[3], 255);
}

TEST(StripCleanup, clears_solid_lines_near_the_edges) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> solid_columns;  // fully opaque columns on a clear 512 x 512 frame
    std::uint32_t cleared_to;                  // columns 0 .. cleared_to - 1 lose their alpha
  };
  // On a 512-pixel side the band covers columns 0 to 20, so a line at 20 is removed and one at 21
  // stays.
  for (const Case& c : {Case{"edge_border_of_two", {0, 1}, 4}, Case{"divider_at_band_end", {20}, 21},
                        Case{"outside_the_band", {21}, 0}}) {
    Frame f = solid_frame(512, 512, {9, 9, 9, 0});
    for (std::uint32_t x : c.solid_columns) fill_rect(f, x, 0, 1, 512, {9, 9, 9, 255});
    clean_strip_frame(f);
    // Row 256 lies far from the top and bottom bands, so only the column handling affects what is
    // read.
    for (std::uint32_t x = 0; x < 30; ++x) {
      const bool was_solid = std::find(c.solid_columns.begin(), c.solid_columns.end(), x) != c.solid_columns.end();
      // The condition reads as (cleared or never solid) ? 0 : 255, as unpainted columns start out
      // transparent.
      EXPECT_EQ(pixel(f, x, 256)[3], x < c.cleared_to || !was_solid ? 0 : 255) << c.name << " column " << x;
    }
    EXPECT_EQ(pixel(f, 0, 0)[0], 9) << "colour kept";
  }
}

TEST(StripCleanup, a_mostly_opaque_band_is_not_solid_and_an_opaque_frame_loses_all_bands) {
  Frame mostly = solid_frame(512, 512, {1, 2, 3, 0});
  // 461 of 512 rows is just over 90 %, which is not solid, while 19 of 20 below is 95 % and is;
  // the limit lies between them.
  fill_rect(mostly, 0, 0, 21, 461, {1, 2, 3, 255});  // 90 % of every band column
  const Frame before = mostly;
  clean_strip_frame(mostly);
  EXPECT_EQ(mostly.pixels, before.pixels);
  // 19 opaque pixels out of 20 count as solid.
  Frame short_frame = solid_frame(512, 20, {1, 2, 3, 0});
  fill_rect(short_frame, 0, 0, 1, 19, {1, 2, 3, 255});
  clean_strip_frame(short_frame);
  EXPECT_EQ(pixel(short_frame, 0, 5)[3], 0);
  Frame opaque = solid_frame(512, 512, {5, 5, 5, 255});
  clean_strip_frame(opaque);
  EXPECT_EQ(pixel(opaque, 20, 256)[3], 0);
  EXPECT_EQ(pixel(opaque, 21, 256)[3], 255);
  // The far band mirrors the near one: 512 - 21 = 491 is its first column, and 490 is kept.
  EXPECT_EQ(pixel(opaque, 491, 256)[3], 0);
  EXPECT_EQ(pixel(opaque, 490, 256)[3], 255);
  EXPECT_EQ(pixel(opaque, 256, 20)[3], 0);
  EXPECT_EQ(pixel(opaque, 256, 491)[3], 0);
  EXPECT_EQ(pixel(opaque, 256, 256), (Rgba{5, 5, 5, 255}));
}

TEST(NineCellSeams, clear_three_pixels_along_inner_sides_only) {
  struct Case {
    std::size_t index;
    bool left, right, top, bottom;
  };
  // Outer sides of the nine-cell grid keep their pixels: cell 0, a corner, is cleared at the right
  // and bottom only, and cell 4, the centre, on all four sides.
  for (const Case& c : {Case{0, false, true, false, true}, Case{4, true, true, true, true},
                        Case{7, true, true, true, false}, Case{8, true, false, true, false}}) {
    Frame f = solid_frame(10, 10, {1, 1, 1, 255});
    clear_strip_seams(f, c.index);
    EXPECT_EQ(pixel(f, 2, 5)[3] == 0, c.left) << c.index;
    // In a cell 10 wide the seams take columns 0 to 2 and 7 to 9, so column 3 is the first to
    // survive.
    EXPECT_EQ(pixel(f, 3, 5)[3], 255) << c.index;
    // Reading at the middle of the other axis keeps the top and bottom seams from influencing the
    // left and right checks, and the reverse.
    EXPECT_EQ(pixel(f, 7, 5)[3] == 0, c.right) << c.index;
    EXPECT_EQ(pixel(f, 5, 2)[3] == 0, c.top) << c.index;
    EXPECT_EQ(pixel(f, 5, 7)[3] == 0, c.bottom) << c.index;
  }
}

TEST(NineCellFragments, removes_thin_lines_along_inner_sides_that_are_small_next_to_the_figure) {
  struct Case {
    const char* name;
    std::size_t cell;
    std::uint32_t line_w, line_h, line_y;
    std::uint32_t figure_side;  // a square figure in the middle
    bool removed;
  };
  // Cell 3 is the left cell of the middle row, so its top side is an inner one. The line's area
  // times 20 must not exceed the figure's: 200 * 2 * 20 = 8000, which a side of 90 passes and 89
  // does not.
  for (const Case& c : {
           Case{"top_line_in_cell_three", 3, 200, 2, 5, 90, true},        // 8100 > 8000 = 400 * 20
           Case{"figure_too_small_next_to_it", 3, 200, 2, 5, 89, false},  // 7921 < 8000
           Case{"no_top_side_in_cell_zero", 0, 200, 2, 5, 90, false}, Case{"too_thick", 3, 160, 14, 5, 200, false},
           Case{"too_short", 3, 150, 2, 5, 200, false},
           Case{"reaches_below_the_band", 3, 200, 2, 20, 200, false},  // rows 20 and 21
           Case{"figure_below_one_percent", 3, 200, 2, 5, 51, false},  // 2601 < 2622
       }) {
    Frame f = solid_frame(512, 512, {1, 1, 1, 0});
    fill_rect(f, 100, c.line_y, c.line_w, c.line_h, {1, 1, 1, 255});
    // Centres the square so that it covers (256, 256) and stays apart from the line; touching
    // shapes would form one region.
    const std::uint32_t at = 256 - c.figure_side / 2;
    fill_rect(f, at, at, c.figure_side, c.figure_side, {1, 1, 1, 255});
    remove_strip_edge_fragments(f, c.cell);
    EXPECT_EQ(pixel(f, 150, c.line_y)[3] == 0, c.removed) << c.name;
    EXPECT_EQ(pixel(f, 256, 256)[3], 255) << c.name;
  }
  // A tall narrow cell: 40 x 5 is not long enough next to its height.
  Frame tall = solid_frame(100, 1000, {1, 1, 1, 0});
  fill_rect(tall, 30, 2, 40, 5, {1, 1, 1, 255});
  // The figure has 40000 pixels against the line's 200, far above the factor of 20, so size is not
  // what saves the line.
  fill_rect(tall, 10, 300, 80, 500, {1, 1, 1, 255});
  remove_strip_edge_fragments(tall, 4);
  EXPECT_EQ(pixel(tall, 50, 3)[3], 255);
}

// A PNG header claiming any size, with no pixel data behind it.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  Frame tiny = solid_frame(1, 1, {0, 0, 0, 255});
  auto bytes = png_bytes(tiny);
  // PNG stores numbers with the highest byte first; the narrowing to a byte keeps the low eight
  // bits of each shift.
  auto be = [](std::uint8_t* p, std::uint32_t v) { p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v; };
  // The 8-byte signature, the 4-byte length and the 4-byte chunk type come first, so the width
  // starts at byte 16 and the height at byte 20.
  be(bytes.data() + 16, w);
  be(bytes.data() + 20, h);
  // Fix the header's checksum so only the size is in question.
  std::uint32_t crc = 0xffffffffu;
  // The checksum covers the chunk type and its 13 data bytes, 12 to 28, but not the length, and is
  // stored right after them at 29.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= bytes[i];
    // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
    // applied only when that bit is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  be(bytes.data() + 29, ~crc);
  return bytes;
}

TEST(StripLoader, refuses_what_is_not_a_usable_png) {
  const std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F'};
  const std::string text = "hello, this is text";
  auto png = png_bytes(solid_frame(4, 4, kBlueScreen));
  // Signature and header take 33 bytes, so a cut at 40 leaves both intact and the failure comes
  // from decoding, not from the format check.
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  for (const Case& c : {
           Case{"empty", {}, "PNG download was empty"},
           Case{"jpeg", jpeg, "Action strip must be PNG"},
           Case{"text", {text.begin(), text.end()}, "Action strip must be PNG"},
           Case{"over_the_pixel_limit", png_header(8001, 8000), "PNG exceeds the supported pixel limit"},
       }) {
    auto loaded = load_strip_png(c.bytes);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
  auto broken = load_strip_png(truncated);
  ASSERT_FALSE(broken);
  // Only the prefix is compared, because the rest of the message comes from the decoder.
  EXPECT_TRUE(broken.error().starts_with("Cannot decode PNG: ")) << broken.error();
  auto good = load_strip_png(png);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->width, 4u);
  EXPECT_EQ(good->pixels, solid_frame(4, 4, kBlueScreen).pixels);
}

TEST(StripLayout, checks_in_order) {
  // The layout's values are columns, rows, frame count and frames per second. Several cases break
  // more than one rule, and the expected text shows which check comes first.
  struct Case {
    StripLayout layout;
    std::uint32_t w, h;
    const char* error;  // nullptr: accepted
  };
  for (const Case& c : {
           Case{{4, 1, 4, 8}, 2048, 512, nullptr}, Case{{5, 2, 11, 8}, 500, 200, "Frame count exceeds grid cell count"},
           Case{{5, 0, 11, 8}, 500, 200, "Grid columns and rows must be positive"},
           Case{{3, 3, 257, 8}, 0, 0, "PNG strip exceeds the supported frame count"},
           Case{{16, 16, 256, 8}, 1600, 1600, nullptr}, Case{{3, 1, 0, 8}, 900, 300, "Frame count must be positive"},
           Case{{3, 1, 3, 0}, 900, 300, "FPS must be positive"},
           Case{{3, 1, 3, 8}, 1000, 300, "Image width is not divisible by column count"},
           Case{{3, 2, 3, 8}, 900, 301, "Image height is not divisible by row count"},
           Case{{65536, 65536, 4, 8}, 65536, 65536, nullptr},  // cell product wraps: check passes
       }) {
    auto ok = check_strip_layout(c.layout, c.w, c.h);
    if (!c.error) EXPECT_TRUE(ok) << ok.error();
    else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quillow::media_processing
