/*
 * Drives the clip-to-WebP conversion end to end, first with working helpers and then with scripts
 * that hang or fail. A clip is generated, run_video_road writes its frames below a temporary
 * folder, and the frames are decoded again to check size and transparency. Progress goes through a
 * StageLog, whose records are replayed afterwards to check stage order and counts. The failure
 * tests place their scripts in the folder named by QUILLOW_HELPER_DIR, which must be set before
 * the conversion starts, and compare exact error texts.
 */
#include <media_processing/image_codec.h>
#include <media_processing/video_road.h>
#include <green_screen/pipeline.h>

#include "helper_scripts.h"

#include <support/temp_env.h>

#include "png_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillow::media_processing {
namespace {

namespace fs = std::filesystem;
using green_screen::ScreenColor;
using testing::write_helper_script;
using quillow::testing::ScopedEnv;
using quillow::testing::TempDir;

// Draws a fixture clip with the script beside these tests.
fs::path make_clip(const fs::path& dir, const std::string& screen, int w, int h, double seconds) {
  // FFmpeg's per-pixel expression filter is slow: the clips stay short.
  const fs::path out = dir / ("clip-" + screen + ".mp4");
  // The command goes through a shell, so both paths are in single quotes; the screen name is not
  // and must stay a plain word.
  const std::string command = std::string("'") + QUILLOW_MEDIA_FIXTURES + "/make_clip.sh' '" + out.string() + "' " +
                              screen + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                              std::to_string(seconds) + " 24 0.25";
  // ASSERT_* needs a function returning void, so a failed script is only recorded here and the
  // caller still gets the path.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

// Records progress reports in arrival order so that a test can check them after the run.
struct StageLog {
  std::vector<std::tuple<std::string, std::optional<std::uint64_t>, std::optional<std::uint64_t>, bool>> reports;
  // The callback holds this, so the log must stay in place for as long as the target is in use.
  green_screen::ProgressTarget target(std::stop_token cancel = {}) {
    return {[this](std::string_view s, auto c, auto t, bool f) { reports.emplace_back(std::string(s), c, t, f); },
            cancel};
  }
};

// The ASSERTs in here leave only this helper; the calling test carries on after a failure.
void expect_keyed_frames(const fs::path& folder, const ConvertedFrames& frames) {
  ASSERT_FALSE(frames.frames.empty());
  for (const std::string& name : frames.frames) {
    auto bytes = testing::file_bytes(folder / name);
    ASSERT_TRUE(bytes) << name;
    auto frame = decode_webp(*bytes);
    ASSERT_TRUE(frame) << name;
    ASSERT_EQ(frame->width, frames.width);
    ASSERT_EQ(frame->height, frames.height);
    // Pixels are four bytes each with alpha last: at width 360, (359, 0) reads byte 359 * 4 + 3 =
    // 1439. The cast makes the row product std::size_t arithmetic.
    auto alpha = [&](std::uint32_t x, std::uint32_t y) {
      return frame->pixels[(std::size_t(y) * frame->width + x) * 4 + 3];
    };
    // The corners show the keyed-out screen and must be fully transparent, while the centre lies
    // on the subject and must stay opaque.
    EXPECT_EQ(alpha(0, 0), 0) << name;
    EXPECT_EQ(alpha(frame->width - 1, 0), 0) << name;
    EXPECT_EQ(alpha(0, frame->height - 1), 0) << name;
    EXPECT_EQ(alpha(frame->width - 1, frame->height - 1), 0) << name;
    EXPECT_EQ(alpha(frame->width / 2, frame->height / 2), 255) << name;
    // A second reader checks the file's structure, so a fault shared by our encoder and decoder
    // would still show. The tool must be on the PATH.
    const std::string check = "webpinfo -quiet '" + (folder / name).string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << name;
  }
}

class VideoRoad : public ::testing::TestWithParam<std::tuple<std::string, int, int>> {};

TEST_P(VideoRoad, keys_a_generated_clip_into_transparent_frames) {
  const auto& [screen, w, h] = GetParam();
  TempDir dir;
  // The largest clip gets less time to keep the test quick: 1080 * 1920 = 2,073,600 pixels gives
  // 1.0 s, 360 * 640 = 230,400 gives 1.5 s.
  const double seconds = w * h > 1'000'000 ? 1.0 : 1.5;
  const fs::path clip = make_clip(dir.path(), screen, w, h, seconds);
  StageLog log;
  // Neither "work" nor "frames" exists yet, so the conversion has to create both levels.
  const fs::path frames_dir = dir.path() / "work" / "frames";
  auto frames = run_video_road({clip, frames_dir, "wave", std::nullopt, {}}, log.target());
  ASSERT_TRUE(frames) << frames.error();
  // The picture is cropped to a square of the shorter side, at most 512.
  const std::uint32_t side = std::min(512, std::min(w, h));
  // For 360x640 the side is 360; for 1080x1920 it is held to 512.
  EXPECT_EQ(frames->width, side);
  EXPECT_EQ(frames->height, side);
  // The clip less its settle period, at 8 frames per second.
  EXPECT_GE(frames->frames.size(), std::size_t(8 * (seconds - 0.3)));
  // A clip of 1.5 s may give 9 to 12 frames (8 * 1.2 = 9.6, cut to 9), one of 1.0 s 5 to 8.
  EXPECT_LE(frames->frames.size(), std::size_t(8 * seconds));
  expect_keyed_frames(frames_dir, *frames);
  // Only the WebP frames are left: PNGs and the error log are gone.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(frames_dir)) {
    EXPECT_EQ(entry.path().extension(), ".webp") << entry.path();
    ++files;
  }
  // Equal counts mean that no WebP file lies in the folder beyond those listed in the result.
  EXPECT_EQ(files, frames->frames.size());

  // Stages in order: sampling (forced), encoding, framing, verifying; the
  // progress never goes back and ends at the total.
  ASSERT_FALSE(log.reports.empty());
  EXPECT_EQ(std::get<0>(log.reports.front()), "sampling");
  EXPECT_TRUE(std::get<3>(log.reports.front()));
  std::uint64_t last = 0, total = 0;
  std::string stage = "sampling";
  const std::vector<std::string> order = {"sampling", "encoding", "framing", "verifying"};
  // Starts at 1 because the opening report need not carry counts; the later ones must.
  for (std::size_t i = 1; i < log.reports.size(); ++i) {
    const auto& [name, completed, all, forced] = log.reports[i];
    ASSERT_TRUE(completed && all) << name;
    // An unknown name gives end() and passes here, but a known stage after it then fails, and an
    // unknown last one fails the "verifying" check below.
    EXPECT_GE(std::find(order.begin(), order.end(), name), std::find(order.begin(), order.end(), stage)) << name;
    // The count is not reset between stages: it runs over the whole conversion.
    EXPECT_GE(*completed, last) << name;
    stage = name;
    last = *completed;
    total = *all;
  }
  EXPECT_EQ(stage, "verifying");
  EXPECT_EQ(last, total);
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoRoad,
                         ::testing::Values(std::make_tuple("blue", 360, 640), std::make_tuple("green", 640, 360),
                                           std::make_tuple("blue", 1080, 1920)),
                         [](const auto& info) {
                           // Gives names such as blue_360x640, since GoogleTest takes only
                           // letters, digits and underscores here.
                           return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) + "x" +
                                  std::to_string(std::get<2>(info.param));
                         });

TEST(VideoRoadFailures, a_hung_helper_hits_the_time_limit) {
  TempDir dir;
  ScopedEnv env;
  env.set("QUILLOW_HELPER_DIR", dir.path().string());
  // With exec the sleep takes over the shell's process, so killing the helper leaves no sleep
  // behind.
  write_helper_script(dir.path() / "ffprobe", "exec sleep 60");
  // The content need not be a video, because the scripted ffprobe never reads it.
  std::ofstream(dir.path() / "source.mp4") << "x";
  StageLog log;
  green_screen::HelperLimits limits;
  limits.capture = std::chrono::milliseconds(300);
  auto frames =
      run_video_road({dir.path() / "source.mp4", dir.path() / "frames", "wave", std::nullopt, limits}, log.target());
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "Cannot run ffprobe: no answer within 0.3 seconds");
}

TEST(VideoRoadFailures, a_hung_encode_is_killed_with_the_time_out_text) {
  TempDir dir;
  const fs::path clip = make_clip(dir.path(), "blue", 96, 96, 0.5);
  // The real helpers for probing and sampling; an FFmpeg that hangs once it
  // is asked to key.
  ScopedEnv env;
  // Only ffmpeg is placed here, so ffprobe has to be found elsewhere for the run to reach the
  // encode.
  const fs::path helpers = dir.path() / "helpers";
  fs::create_directory(helpers);
  env.set("QUILLOW_HELPER_DIR", helpers.string());
  // "$*" joins the arguments into one string, so the pattern matches wherever the filter option
  // stands. The absolute path keeps the script from calling itself.
  write_helper_script(helpers / "ffmpeg",
                      "case \"$*\" in *filter_complex*) exec sleep 60 ;; *) exec /usr/bin/ffmpeg \"$@\" ;; esac");
  StageLog log;
  green_screen::HelperLimits limits;
  limits.encode = std::chrono::milliseconds(500);
  auto frames = run_video_road({clip, dir.path() / "frames", "wave", std::nullopt, limits}, log.target());
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "WebP conversion timed out");
}

TEST(VideoRoadFailures, a_failing_encode_gives_its_error_log_and_no_screen_is_refused) {
  TempDir dir;
  const fs::path clip = make_clip(dir.path(), "blue", 96, 96, 0.5);
  ScopedEnv env;
  const fs::path helpers = dir.path() / "helpers";
  fs::create_directory(helpers);
  env.set("QUILLOW_HELPER_DIR", helpers.string());
  write_helper_script(
      helpers / "ffmpeg",
      "case \"$*\" in *filter_complex*) echo 'bad graph' >&2; exit 3 ;; *) exec /usr/bin/ffmpeg \"$@\" ;; esac");
  StageLog log;
  auto frames = run_video_road({clip, dir.path() / "frames", "wave", std::nullopt, {}}, log.target());
  ASSERT_FALSE(frames);
  // The helper's stderr is passed on unchanged, including the newline that echo adds.
  EXPECT_EQ(frames.error(), "WebP conversion failed: bad graph\n");

  // A grey clip has no screen at its edges.
  const fs::path grey = dir.path() / "grey.mp4";
  ASSERT_EQ(
      std::system(
          ("ffmpeg -v error -f lavfi -i color=c=gray:s=64x64:d=1 -pix_fmt yuv420p '" + grey.string() + "'").c_str()),
      0);
  // The override goes away so that the grey clip meets the ordinary ffmpeg rather than the failing
  // script.
  env.set("QUILLOW_HELPER_DIR", std::nullopt);
  auto none = run_video_road({grey, dir.path() / "frames2", "wave", std::nullopt, {}}, log.target());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), green_screen::kNoScreenText);
}

TEST(VideoRoadFailures, cancelling_kills_the_encode) {
  TempDir dir;
  const fs::path clip = make_clip(dir.path(), "blue", 96, 96, 0.5);
  ScopedEnv env;
  const fs::path helpers = dir.path() / "helpers";
  fs::create_directory(helpers);
  env.set("QUILLOW_HELPER_DIR", helpers.string());
  write_helper_script(helpers / "ffmpeg",
                      "case \"$*\" in *filter_complex*) exec sleep 60 ;; *) exec /usr/bin/ffmpeg \"$@\" ;; esac");
  std::stop_source stop;
  StageLog log;
  auto target = log.target(stop.get_token());
  // The original callback is copied before it is replaced; calling target.report from inside the
  // new one would recurse without end.
  auto report = target.report;
  // Cancel as soon as the encode has begun.
  target.report = [&](std::string_view s, auto c, auto t, bool f) {
    report(s, c, t, f);
    if (s == "encoding") stop.request_stop();
  };
  auto frames = run_video_road({clip, dir.path() / "frames", "wave", std::nullopt, {}}, target);
  ASSERT_FALSE(frames);
  // The encode limit is left at its default, and the text differs from the time-out text, so the
  // two endings cannot be confused.
  EXPECT_EQ(frames.error(), "Action processing was cancelled.");
}

}  // namespace
}  // namespace quillow::media_processing
