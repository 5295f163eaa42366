// The keying graph takes its 8 frames a second before the per-pixel filters;
// these tests run FFmpeg on short sources of several frame rates and compare
// the decoded frames of that order with those of keying every frame first.
#include <green_screen/pipeline.h>
#include <media_processing/image_codec.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace quillow::green_screen {
namespace {

namespace fs = std::filesystem;
using quillow::testing::TempDir;

// One generated test clip and how it is keyed. The name becomes part of file and folder names
// inside a shared temporary folder, so it must differ between the entries of one table.
struct Source {
  const char* name;
  ScreenColor screen;
  int fps;
  bool variable;  // frames dropped irregularly, timestamps off any grid
  const char* action;
};

// True only when the command ran and exited with status 0, so a missing tool counts as a failure
// like any other.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes a clip at an even frame rate with the fixture script and, for a variable source,
// re-encodes it with gaps and shifted timestamps. Failures are only recorded, so the path comes
// back even if no file was written.
fs::path make_source(const fs::path& dir, const Source& s) {
  const std::string screen = s.screen == ScreenColor::blue ? "blue" : "green";
  const fs::path even = dir / (std::string(s.name) + "-even.mp4");
  EXPECT_TRUE(shell(std::string("'") + QUILLOW_MEDIA_FIXTURES + "/make_clip.sh' '" + even.string() + "' " + screen +
                    " 96 160 1.3 " + std::to_string(s.fps) + " 0.3"));
  // The fixture's clip has evenly spaced frames, so it serves as it is unless the case asks for
  // uneven ones.
  if (!s.variable) return even;
  const fs::path uneven = dir / (std::string(s.name) + ".mp4");
  // The select drops source frames 1, 3, 6, 10, 11 and so on. setpts then spaces the remaining
  // ones 21 ms apart with a sine shift of up to 6 ms, so the steps vary between about 12 and 30 ms
  // but time never runs backwards. Variable-rate output and the 1/1000 time base keep those times
  // from being evened out again.
  EXPECT_TRUE(shell("ffmpeg -v error -y -i '" + even.string() +
                    "' -vf \"select='not(eq(mod(n,7),3))*not(eq(mod(n,5),1))',"
                    "setpts='N*0.021/TB+0.006*sin(N*1.7)/TB'\" -fps_mode vfr -enc_time_base 1/1000 "
                    "-video_track_timescale 1000 -c:v libx264 -preset ultrafast '" +
                    uneven.string() + "'"));
  return uneven;
}

// Runs one keying encode and returns its decoded frames in the order of the returned names. It
// uses EXPECT because ASSERT cannot return from a function with a value. After a failure the list
// is empty or short, so callers check its size before they index it.
std::vector<media_processing::Frame> key(const fs::path& source, const std::string& graph, const fs::path& folder) {
  // Each run needs a folder of its own: numbering starts at 0000.png and FFmpeg is told not to
  // overwrite, so a second run in the same folder would fail.
  fs::create_directories(folder);
  ProgressTarget target;
  // The 0, 1 and 24 are the same for each source. Two runs on one source therefore differ only in
  // their graph and folder.
  auto names = run_keying_encode({source.string(), graph, folder, 0, 1, 24, {}}, target, HelperLimits{});
  EXPECT_TRUE(names) << names.error();
  std::vector<media_processing::Frame> frames;
  if (!names) return frames;
  for (const std::string& name : *names) {
    auto frame = media_processing::decode_png_file(folder / name);
    EXPECT_TRUE(frame) << name;
    // A frame that cannot be decoded is left out, which the size comparison in the callers then
    // shows as well.
    if (frame) frames.push_back(std::move(*frame));
  }
  return frames;
}

// Keys each source twice with the same trim, palette and screen, changing only where the rate step
// stands, and expects the same pixels from both graphs.
TEST(KeyingOrder, rate_first_writes_the_frames_of_keying_first) {
  const Source sources[] = {
      {"24fps", ScreenColor::green, 24, false, "wave"},  {"25fps", ScreenColor::green, 25, false, "wave"},
      {"30fps", ScreenColor::blue, 30, false, "wave"},   {"60fps", ScreenColor::green, 60, false, "sleep_loop"},
      {"variable", ScreenColor::blue, 60, true, "wave"}, {"5fps", ScreenColor::green, 5, false, "wave"},
  };
  TempDir dir;
  for (const Source& s : sources) {
    const fs::path source = make_source(dir.path(), s);
    // A fixed palette near the fixture's screen colour keeps palette sampling out of the
    // comparison.
    const std::vector<KeyColor> palette{s.screen == ScreenColor::blue ? KeyColor{30, 50, 200} : KeyColor{30, 200, 50}};
    // Trims that end the kept part on and off the output's frame grid.
    for (std::size_t trim : {0u, 3u, 7u}) {
      // At 5 frames a second the limit is 3, so trim 3 still runs and removes 0.6 s, while trim 7
      // would remove 1.4 s, more than the whole clip, and is skipped.
      if (double(trim) > s.fps * 0.6) continue;  // keeps half of a 1.3 s source
      const std::string where = std::string(s.name) + " trim " + std::to_string(trim);
      const fs::path out = dir.path() / (std::string(s.name) + "-" + std::to_string(trim));
      const auto keyed_first = key(
          source, build_keying_graph(trim, s.action, palette, s.screen, RateStep::after_keying), out / "keyed-first");
      const auto rate_first = key(
          source, build_keying_graph(trim, s.action, palette, s.screen, RateStep::before_keying), out / "rate-first");
      // Two empty lists would compare equal, so an encode that wrote nothing has to stop the test
      // here.
      ASSERT_FALSE(keyed_first.empty()) << where;
      ASSERT_EQ(rate_first.size(), keyed_first.size()) << where;
      for (std::size_t k = 0; k < keyed_first.size(); ++k) {
        EXPECT_EQ(rate_first[k].width, keyed_first[k].width) << where << " frame " << k;
        EXPECT_EQ(rate_first[k].height, keyed_first[k].height) << where << " frame " << k;
        // Comparing inside EXPECT_TRUE makes a mismatch name the source and frame instead of
        // printing two whole pixel buffers.
        EXPECT_TRUE(rate_first[k].pixels == keyed_first[k].pixels) << where << " frame " << k;
      }
    }
  }
}

// The palette frames as each grab was first taken: one FFmpeg run per time,
// its decoder on as many threads as FFmpeg picks.
std::expected<KeyPalette, std::string> palette_of_full_decodes(const fs::path& source, const ProbeResult& probe,
                                                               std::size_t trim) {
  // rgb24 takes three bytes a pixel, so a 360 by 640 frame is 691200 bytes.
  const std::size_t frame_bytes = std::size_t(probe.width * probe.height * 3);
  auto grab = [&](double seconds, bool at_end) {
    std::vector<std::string> args{"-v", "error"};
    // The end grab ignores the given time and seeks to 0.05 s before the end of the file. The seek
    // options must stand before -i to act on the input.
    if (at_end) args.insert(args.end(), {"-sseof", "-0.05"});
    else args.insert(args.end(), {"-ss", fmt::format("{:.6f}", seconds)});
    args.insert(args.end(), {"-i", source.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return run_sidecar_capture("ffmpeg", args, HelperLimits{}.capture, {}, frame_bytes * 2);
  };
  // The palette is built by the shared builder, so only the way frames are fetched can make a
  // difference.
  return build_key_palette_from(grab, probe.width, probe.height, probe.duration, probe.fps, trim, std::nullopt);
}

// Builds the palette once with the plain grabs above and once with build_key_palette, then keys
// the clip with both. Equal colours and equal keyed pixels show that the faster grabs change
// nothing.
TEST(KeyingOrder, palette_grabs_on_few_threads_key_the_frames_of_full_decodes) {
  const Source sources[] = {
      {"blue", ScreenColor::blue, 24, false, "wave"},
      {"green", ScreenColor::green, 30, false, "sleep_loop"},
  };
  TempDir dir;
  for (const Source& s : sources) {
    const std::string screen = s.screen == ScreenColor::blue ? "blue" : "green";
    const fs::path source = dir.path() / (std::string(s.name) + ".mp4");
    // Large enough that FFmpeg decodes it on several threads by default.
    ASSERT_TRUE(shell(std::string("'") + QUILLOW_MEDIA_FIXTURES + "/make_clip.sh' '" + source.string() + "' " + screen +
                      " 360 640 1.5 " + std::to_string(s.fps) + " 0.3"));
    auto probe = probe_video(source, HelperLimits{});
    ASSERT_TRUE(probe) << probe.error();
    auto samples = sample_video_frames(source, HelperLimits{});
    ASSERT_TRUE(samples) << samples.error();
    const std::size_t trim = settle_trim(*samples, s.screen, probe->fps);
    // The trim sets the time of the first grab, so a trim of 0 would leave seeking into the clip
    // untested for that grab.
    EXPECT_GT(trim, 0u) << s.name;

    auto before = palette_of_full_decodes(source, *probe, trim);
    auto now = build_key_palette(source, probe->width, probe->height, probe->duration, probe->fps, trim, std::nullopt,
                                 HelperLimits{});
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(now->color, before->color) << s.name;
    EXPECT_TRUE(now->colors == before->colors) << s.name;

    const fs::path out = dir.path() / (std::string(s.name) + "-keyed");
    // No rate step is given, so both graphs use the default order, which takes the rate before
    // keying.
    const auto keyed_before =
        key(source, build_keying_graph(trim, s.action, before->colors, before->color), out / "before");
    const auto keyed_now = key(source, build_keying_graph(trim, s.action, now->colors, now->color), out / "now");
    ASSERT_FALSE(keyed_before.empty()) << s.name;
    ASSERT_EQ(keyed_now.size(), keyed_before.size()) << s.name;
    for (std::size_t k = 0; k < keyed_now.size(); ++k)
      EXPECT_TRUE(keyed_now[k].pixels == keyed_before[k].pixels) << s.name << " frame " << k;
  }
}

}  // namespace
}  // namespace quillow::green_screen
