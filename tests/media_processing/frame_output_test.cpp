/*
 * Tests the last stretch of frame processing: fitting a frame to the size limit, Lanczos resizing,
 * and writing numbered WebP files that are read back for checking. Small generated frames go in,
 * and sizes, pixels, file names and progress reports are compared with worked-out values. The
 * failure tests share one demand: an error returns a clear text and leaves no WebP file behind.
 */
#include <media_processing/frame_processor.h>
#include <media_processing/image_codec.h>
#include <media_processing/lanczos.h>

#include "pixel_grid.h"
#include "png_fixture.h"

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillow::media_processing {
namespace {

using namespace testing;
using quillow::testing::TempDir;
namespace fs = std::filesystem;

TEST(FitFrame, shrinks_the_longer_side_to_512) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // The short side is scaled and rounded: 333 * 512 / 1000 = 170.5 less a little, giving 170. For
  // 2000x1 it would be 0.26, so it is held at 1 to avoid an empty frame. Frames already within 512
  // are not enlarged.
  for (const Case& c :
       {Case{1024, 576, 512, 288}, Case{1000, 333, 512, 170}, Case{513, 1, 512, 1}, Case{2000, 1, 512, 1},
        Case{576, 1024, 288, 512}, Case{512, 512, 512, 512}, Case{300, 200, 300, 200}}) {
    Frame f = fit_frame_to_max_side(solid_frame(c.w, c.h, {10, 20, 30, 40}));
    EXPECT_EQ(f.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(f.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(f.pixels.size(), std::size_t(f.width) * f.height * 4);
    EXPECT_EQ(pixel(f, f.width - 1, f.height - 1), (Rgba{10, 20, 30, 40}));  // flat stays flat
  }
}

TEST(Lanczos, matches_the_filter_on_a_known_pattern) {
  // One row 0, 255, 0, 255, ... of 8 pixels halved: each output sits between
  // two inputs, so the filter weights are symmetric. Values worked out from
  // the Lanczos-3 kernel widened by the ratio 2 and normalised per output.
  Frame row{{}, 8, 1};
  for (int x = 0; x < 8; ++x)
    for (int c = 0; c < 4; ++c) row.pixels.push_back(x % 2 ? 255 : 0);
  const Frame half = resize_lanczos3(row, 4, 1);
  std::vector<int> red;
  for (std::uint32_t x = 0; x < 4; ++x) red.push_back(pixel(half, x, 0)[0]);
  // The input read backwards is its own inverse (255 minus each value), so outputs mirror each
  // other: 106 + 149 and 134 + 121 both make 255.
  EXPECT_EQ(red, (std::vector<int>{106, 134, 121, 149}));
  // Channels are filtered on their own: alpha does not weight colour.
  Frame mixed = solid_frame(4, 4, {200, 0, 0, 0});
  fill_rect(mixed, 2, 0, 2, 4, {0, 0, 200, 255});
  const Frame small = resize_lanczos3(mixed, 2, 2);
  EXPECT_GT(pixel(small, 0, 0)[0], 150);
  EXPECT_LT(pixel(small, 0, 0)[3], 60);
  // A vertical step: the vertical pass runs on the columns first.
  Frame column{{}, 1, 6};
  for (int y = 0; y < 6; ++y)
    for (int c = 0; c < 4; ++c) column.pixels.push_back(y < 3 ? 0 : 255);
  // The negative lobes of the kernel push the ends past the range, to about -23 and 278, so exact
  // 0 and 255 also show that results are clamped instead of wrapping around.
  const Frame short_column = resize_lanczos3(column, 1, 3);
  EXPECT_EQ(pixel(short_column, 0, 0)[0], 0);
  EXPECT_EQ(pixel(short_column, 0, 2)[0], 255);
}

struct Reports {
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> calls;
  // The callback keeps a pointer to this object, which must outlive it. The stage name is copied
  // because a string_view does not own its text.
  FrameProgress reporter() {
    return [this](std::string_view s, std::uint64_t d, std::uint64_t n) { calls.emplace_back(std::string(s), d, n); };
  }
};

// Every third diagonal is fully clear but still has colour, so a writer that blanks hidden pixels
// would be caught. The seed shifts the red channel, which makes a mix-up between frames visible.
Frame pattern_frame(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  Frame f{{}, w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      f.pixels.insert(f.pixels.end(), {std::uint8_t(x * 7 + seed), std::uint8_t(y * 3), std::uint8_t(x ^ y),
                                       std::uint8_t((x + y) % 3 == 0 ? 0 : 255)});
  return f;
}

TEST(WriteWebpFrames, writes_lossless_frames_that_decode_to_the_same_pixels) {
  TempDir dir;
  Reports reports;
  std::vector<Frame> frames = {pattern_frame(64, 40, 1), pattern_frame(64, 40, 2), pattern_frame(64, 40, 3)};
  // The frames are moved into the call, so a copy is kept for the comparison.
  const std::vector<Frame> copy = frames;
  auto written = write_webp_frames(std::move(frames), dir.path() / "out", reports.reporter());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->width, 64u);
  EXPECT_EQ(written->height, 40u);
  EXPECT_EQ(written->frames, (std::vector<std::string>{"0000.webp", "0001.webp", "0002.webp"}));
  for (std::size_t k = 0; k < 3; ++k) {
    auto bytes = testing::file_bytes(dir.path() / "out" / written->frames[k]);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    // In a RIFF file the name of the first chunk starts at byte 12, after "RIFF", the size and
    // "WEBP".
    EXPECT_EQ(std::string(bytes->begin() + 12, bytes->begin() + 16), "VP8L");  // lossless bitstream
    auto decoded = decode_webp(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, copy[k].pixels) << "colour under clear pixels is kept too";
  }
  using R = std::tuple<std::string, std::uint64_t, std::uint64_t>;
  // Each stage reports once at zero and once per frame, so three frames give four calls. Verifying
  // starts only after all frames are written.
  EXPECT_EQ(reports.calls, (std::vector<R>{{"framing", 0, 3},
                                           {"framing", 1, 3},
                                           {"framing", 2, 3},
                                           {"framing", 3, 3},
                                           {"verifying", 0, 3},
                                           {"verifying", 1, 3},
                                           {"verifying", 2, 3},
                                           {"verifying", 3, 3}}));
}

TEST(WriteWebpFrames, refuses_frames_of_different_sizes_and_removes_what_it_wrote) {
  TempDir dir;
  // Scaled to a width of 512 these would be 288 and 287 rows high, so the sizes differ by the
  // smallest step with or without fitting.
  std::vector<Frame> frames = {solid_frame(1024, 576, {1, 2, 3, 255}), solid_frame(1024, 574, {1, 2, 3, 255})};
  auto written = write_webp_frames(std::move(frames), dir.path(), nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Converted frames have inconsistent dimensions");
  // The folder was there before the call, so it stays; only its contents are cleared.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteWebpFrames, reports_the_system_text_when_the_folder_cannot_be_made) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // The parent of the target is a regular file, so creating the folder fails in the system call. A
  // null progress callback is allowed.
  auto written = write_webp_frames({solid_frame(2, 2, {})}, dir.path() / "file" / "out", nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(ProcessKeyedFrames, numbers_outputs_by_position_and_removes_each_png) {
  TempDir dir;
  const Frame keyed = solid_frame(32, 32, {200, 100, 50, 255});
  // The names start at 0003 on purpose: outputs are numbered from 0000 by place in the list, not
  // by the number in the PNG name.
  write_png(dir.path() / "0003.png", keyed);
  write_png(dir.path() / "0004.png", keyed);
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> calls;
  green_screen::ProgressTarget target{
      [&](std::string_view s, auto c, auto t, bool) { calls.emplace_back(std::string(s), *c, *t); }, {}};
  // The numbers add up to 5.7, reported as a total of 5700. Framing starts at 0.2 + 3, which is
  // 3200, and gains 1000 for each of two frames; verifying shares the last 0.5, or 250 per frame.
  const green_screen::StageEstimate estimate{0.2, 3, 2, 0.5};
  auto result = process_keyed_frames({"0003.png", "0004.png"}, dir.path(), dir.path(), false, {}, estimate, target);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->frames, (std::vector<std::string>{"0000.webp", "0001.webp"}));
  EXPECT_FALSE(fs::exists(dir.path() / "0003.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "0004.png"));
  using R = std::tuple<std::string, std::uint64_t, std::uint64_t>;
  EXPECT_EQ(calls, (std::vector<R>{{"framing", 3200, 5700},
                                   {"framing", 4200, 5700},
                                   {"framing", 5200, 5700},
                                   {"verifying", 5200, 5700},
                                   {"verifying", 5450, 5700},
                                   {"verifying", 5700, 5700}}));
}

TEST(ProcessKeyedFrames, a_corrupt_frame_names_the_file_and_leaves_no_webp) {
  TempDir dir;
  const Frame keyed = solid_frame(16, 16, {200, 100, 50, 255});
  write_png(dir.path() / "0000.png", keyed);
  write_png(dir.path() / "0001.png", keyed);
  // The broken file comes last, so two good frames precede it and any output made from them has to
  // be removed again.
  std::ofstream(dir.path() / "0002.png") << "not a png";
  // An empty target is accepted, so progress reporting is optional here too.
  auto result = process_keyed_frames({"0000.png", "0001.png", "0002.png"}, dir.path(), dir.path(), true, {}, {}, {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Cannot read 0002.png: ")) << result.error();
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".webp") << entry.path();
}

}  // namespace
}  // namespace quillow::media_processing
