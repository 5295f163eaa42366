/*
 * Checks the parts of the video road that can be tested without starting FFmpeg or ffprobe:
 * reading the probe's answer, cutting samples, choosing and merging palette colours, writing the
 * filter graph and its arguments, and reading progress. Inputs are literal texts, and frames come
 * from small lambdas that stand in for the grabs. The graph and argument tests compare exact text,
 * so any change to a filter, its numbers or its order has to be made here too. Only the frame list
 * test touches the disk, in a temporary folder.
 */
#include <green_screen/pipeline.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quillow::green_screen {
namespace {

using quillow::testing::TempDir;

// A bad rate and a bad size or duration are treated differently: the rate falls back to 24, while
// the others refuse the video.
TEST(Probe, reads_size_duration_and_rate) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: read
    double fps;
  };
  // An unfinished piece of JSON that stops inside the rate's string, so the lambda below can
  // insert the rate and close it.
  const std::string good_stream = R"("streams":[{"width":1080,"height":1920,"r_frame_rate":")";
  // The duration is inserted as raw JSON, quotes included, so a case can also pass a bare number.
  auto probe = [&](const std::string& rate, const std::string& duration = R"("5.000000")") {
    return "{" + good_stream + rate + R"("}],"format":{"duration":)" + duration + "}}";
  };
  struct RateCase {
    const char* rate;
    double fps;
  };
  // Only a fraction that gives a positive, finite rate is used: 30000/1001 is about 29.97. A
  // missing slash, a zero, negative or infinite part, or text gives 24.
  for (const RateCase& c : {RateCase{"30000/1001", 30000.0 / 1001}, RateCase{"25/1", 25}, RateCase{"0/0", 24},
                            RateCase{"25", 24}, RateCase{"-30/1", 24}, RateCase{"x/1", 24}, RateCase{"1/inf", 24}}) {
    auto r = parse_probe_output(probe(c.rate));
    ASSERT_TRUE(r) << c.rate << ": " << r.error();
    EXPECT_DOUBLE_EQ(r->fps, c.fps) << c.rate;
    EXPECT_EQ(r->width, 1080u);
    EXPECT_EQ(r->height, 1920u);
    EXPECT_DOUBLE_EQ(r->duration, 5.0);
  }
  struct FailCase {
    std::string json;
    std::string error;
  };
  // The duration must be a string, so the bare number 5.0 is refused, and the sides must be whole
  // numbers, so 1920.0 is too. The 20000x10 case has only 200000 pixels, fewer than the 1080x1920
  // accepted above, so the limit on a side refuses it.
  for (const FailCase& c : {
           FailCase{probe("25/1", R"("0.000000")"), "Video has no readable duration"},
           FailCase{probe("25/1", R"("-1")"), "Video has no readable duration"},
           FailCase{probe("25/1", R"("inf")"), "Video has no readable duration"},
           FailCase{probe("25/1", "5.0"), "Video has no readable duration"},
           FailCase{R"({"streams":[{"width":1920,"height":1080}]})", "Video has no readable duration"},
           FailCase{R"({"streams":[{"width":1920}],"format":{"duration":"1"}})", "No readable video stream"},
           FailCase{R"({"streams":[{"width":1920.0,"height":1080}],"format":{"duration":"1"}})",
                    "No readable video stream"},
           FailCase{R"({"streams":[],"format":{"duration":"1"}})", "No readable video stream"},
           FailCase{R"({"streams":{"width":1}})", "No readable video stream"},
           FailCase{R"({"streams":[{"width":20000,"height":10}],"format":{"duration":"1"}})",
                    "Video is too large: 20000x10"},
           FailCase{R"({"streams":[{"width":16000,"height":16000}],"format":{"duration":"1"}})",
                    "Video is too large: 16000x16000"},
       }) {
    auto r = parse_probe_output(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // Only a part of the message is compared, because the rest is the JSON parser's own wording.
  auto broken = parse_probe_output("{\"streams\": [");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

// ffprobe's answer is outside input and goes through the strict reader.
TEST(Probe, an_answer_too_deep_or_too_large_is_refused_before_it_is_read) {
  // This answer has no frame rate at all and must still be read; the cases below are built from
  // it.
  const std::string good = R"({"streams":[{"width":64,"height":48}],"format":{"duration":"2"}})";
  // The 100 nested arrays sit in a member the probe has no use for, which shows that the depth
  // limit covers the whole text.
  const std::string deep = R"({"streams":[{"width":64,"height":48}],"format":{"duration":"2"},"x":)" +
                           std::string(100, '[') + std::string(100, ']') + "}";
  // Valid JSON, padded with white space past the capture's size.
  const std::string large = good + std::string(kProbeOutputMaxBytes, ' ');
  const struct {
    const char* form;
    std::string json;
    std::string error;
  } refused[] = {
      {"too deep", deep, "JSON nested deeper than 64 levels"},
      {"too large", large, "JSON text larger than 1048576 bytes"},
  };
  for (const auto& c : refused) {
    auto r = parse_probe_output(c.json);
    ASSERT_FALSE(r) << c.form;
    EXPECT_EQ(r.error(), c.error) << c.form;
  }
  // A member given twice keeps its later value.
  auto twice = parse_probe_output(R"({"streams":[{"width":1,"width":64,"height":48}],"format":{"duration":"2"}})");
  ASSERT_TRUE(twice) << twice.error();
  // Had the first value been kept, the width would be 1.
  EXPECT_EQ(twice->width, 64u);
  // The unpadded answer passes, so the two refusals above come from depth and size alone.
  EXPECT_TRUE(parse_probe_output(good)) << "the plain answer";
}

// With samples of 12288 bytes, 12287 is one byte short of the first, and 24600 holds two with 24
// bytes left over. An incomplete sample is dropped and is no error.
TEST(Sampling, cuts_the_output_into_whole_samples) {
  EXPECT_EQ(split_samples(std::string(12287, 'x')).size(), 0u);
  EXPECT_EQ(split_samples(std::string(24600, 'x')).size(), 2u);
}

// For 2 s at 25 frames a second with 5 trimmed, the first time is 5/25 = 0.2, the middle is half
// of the whole clip and not of the kept part, and the last is one frame before the end, 2 - 0.04 =
// 1.96. In the 0.01 s clip one frame lasts longer than the clip, so the last time would be
// negative and is held at 0.
TEST(PaletteTimes, follow_the_trim_the_middle_and_the_last_frame) {
  auto t = palette_sample_times(2, 25, 5);
  EXPECT_DOUBLE_EQ(t.t0, 0.2);
  EXPECT_DOUBLE_EQ(t.t1, 1.0);
  EXPECT_DOUBLE_EQ(t.t2, 1.96);
  auto tiny = palette_sample_times(0.01, 24, 0);
  EXPECT_DOUBLE_EQ(tiny.t0, 0);
  EXPECT_DOUBLE_EQ(tiny.t1, 0.005);
  EXPECT_DOUBLE_EQ(tiny.t2, 0);
}

// The grab answers by the number of calls so far, so the test also fixes their order: first frame,
// middle, last frame and, when that one is empty, a retry near the end.
TEST(KeyPaletteBuild, decides_at_the_first_frame_and_falls_back_near_the_end) {
  const std::uint32_t w = 64, h = 64;
  auto frame_of = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::string f;
    // The casts keep the byte values, so 200 is stored as the byte 200 even where char is signed.
    for (std::uint32_t i = 0; i < w * h; ++i) f += {char(r), char(g), char(b)};
    return f;
  };
  std::vector<std::pair<double, bool>> grabs;
  FrameGrab grab = [&](double t, bool at_end) -> std::expected<std::string, std::string> {
    grabs.emplace_back(t, at_end);
    if (grabs.size() == 1) return frame_of(20, 30, 200);
    if (grabs.size() == 2) return frame_of(20, 30, 205);  // within 10: merged away
    if (!at_end) return std::string();                    // the last frame gives nothing
    return frame_of(40, 40, 230);
  };
  auto palette = build_key_palette_from(grab, w, h, 2, 25, 5, std::nullopt);
  ASSERT_TRUE(palette) << palette.error();
  EXPECT_EQ(palette->color, ScreenColor::blue);
  // The second grab differs from the first by 5 in blue only and adds no colour. The retry's
  // colour is far enough away to become a second entry.
  EXPECT_EQ(palette->colors, (std::vector<KeyColor>{{20, 30, 200}, {40, 40, 230}}));
  // Has to hold before the fourth grab is looked at below.
  ASSERT_EQ(grabs.size(), 4u);
  EXPECT_TRUE(grabs[3].second);

  // Equal channels favour neither green nor blue, so no screen is found.
  FrameGrab grey = [&](double, bool) -> std::expected<std::string, std::string> { return frame_of(90, 90, 90); };
  auto none = build_key_palette_from(grey, w, h, 2, 25, 0, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoScreenText);
  // Ten bytes cannot fill a 64 by 64 frame, which needs 12288, so the frame is unusable although
  // the grab itself succeeded.
  FrameGrab short_frame = [&](double, bool) -> std::expected<std::string, std::string> { return std::string(10, 'x'); };
  EXPECT_EQ(build_key_palette_from(short_frame, w, h, 2, 25, 0, std::nullopt).error(),
            "Could not sample frames for the chroma-screen palette");
  // A grab's own error is passed on unchanged.
  FrameGrab failing = [&](double, bool) -> std::expected<std::string, std::string> { return std::unexpected("boom"); };
  EXPECT_EQ(build_key_palette_from(failing, w, h, 2, 25, 0, std::nullopt).error(), "boom");
}

// Compares the graph text for a plain green case and for a blue case that uses each optional step.
TEST(KeyingGraph, is_built_from_trim_crop_palette_and_screen) {
  // Alpha is the smaller of two ramps times 255. The first is 0 up to a colour distance of 34 from
  // the key and 1 from 82 on. The second is 1 while green exceeds the larger of red and blue by at
  // most 18, and 0 from 52 on. The key colour itself has distance 0 and gets alpha 0; a grey of
  // 128 is about 163 away with no excess and gets 255.
  const std::string keyed =
      "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*min("
      "clip((sqrt(pow(r(X,Y)-20,2)+pow(g(X,Y)-200,2)+pow(b(X,Y)-30,2))-34)/48,0,1),"
      "clip((52-(g(X,Y)-max(r(X,Y),b(X,Y))))/34,0,1))',"
      "split[rgb][alpha];[alpha]alphaextract,gblur=sigma=1.2[matte];[rgb][matte]alphamerge,format=bgra[keyed];[keyed]";
  // The min with the input's size prevents enlarging, and the aspect ratio is kept: 1080x1920
  // becomes 288x512.
  const std::string shrink =
      "scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease:flags=lanczos,format=rgba[vout]";
  const std::string green =
      build_keying_graph(0, "sleep_loop", {{20, 200, 30}}, ScreenColor::green, RateStep::after_keying);
  EXPECT_EQ(green, keyed + "fps=8," + shrink);
  // Leaving out the last argument gives the order with the rate taken first, so only the chosen
  // frames reach the per-pixel filters.
  EXPECT_EQ(build_keying_graph(0, "sleep_loop", {{20, 200, 30}}, ScreenColor::green),
            "interleave=nb_inputs=1,fps=8," + keyed + shrink);

  const std::string blue =
      build_keying_graph(12, "wave", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, ScreenColor::blue, RateStep::after_keying);
  EXPECT_TRUE(
      blue.starts_with("trim=start_frame=12,setpts=PTS-STARTPTS,crop=w='min(iw,ih)':h='min(iw,ih)',format=rgba"));
  // The trim counts source frames, so it has to come before the rate step: 12 frames are 0.5 s at
  // 24 a second but would be 1.5 s at 8. setpts then makes the kept part start at time 0.
  EXPECT_TRUE(build_keying_graph(12, "wave", {{1, 2, 3}}, ScreenColor::blue)
                  .starts_with("trim=start_frame=12,setpts=PTS-STARTPTS,crop=w='min(iw,ih)':h='min(iw,ih)',"
                               "interleave=nb_inputs=1,fps=8,format=rgba"));
  // Writes the distance ramp for one palette colour as the graph spells it.
  auto term = [](int r, int g, int b) {
    return "clip((sqrt(pow(r(X,Y)-" + std::to_string(r) + ",2)+pow(g(X,Y)-" + std::to_string(g) + ",2)+pow(b(X,Y)-" +
           std::to_string(b) + ",2))-34)/48,0,1)";
  };
  // min takes two values in FFmpeg's expressions, so each further colour wraps another min around
  // the last. A pixel near any one of the three colours thus gets a low alpha.
  EXPECT_NE(blue.find("255*min(min(min(" + term(1, 2, 3) + "," + term(4, 5, 6) + ")," + term(7, 8, 9) + "),"),
            std::string::npos);
  // For a blue screen the excess is measured in blue against red and green, and a despill step
  // follows, which the green graph does not have.
  EXPECT_NE(blue.find("clip((52-(b(X,Y)-max(r(X,Y),g(X,Y))))/34,0,1))',"
                      "despill=type=blue:mix=0.42:expand=0.12:blue=-1:alpha=0,split"),
            std::string::npos);
  for (const std::string& g : {green, blue}) {
    // The label is six characters long, so its first occurrence is also the end of the graph and
    // it appears just once.
    EXPECT_EQ(g.find("[vout]"), g.size() - 6);
  }
  EXPECT_EQ(green.find("despill"), std::string::npos);
  EXPECT_EQ(green.find("trim="), std::string::npos);
}

// The mapped [vout] must match the label that ends the graph. Numbering from 0 with four digits
// produces names such as 0000.png, the form the frame list accepts.
TEST(KeyingGraph, arguments_and_expected_time) {
  platform::ChildCommand command{"/usr/bin/ffmpeg", {}, std::nullopt};
  add_keying_arguments(command, "/in/source.mp4", "GRAPH", "/out");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-nostdin",       "-v",
                                                    "error",          "-n",
                                                    "-progress",      "pipe:1",
                                                    "-nostats",       "-i",
                                                    "/in/source.mp4", "-filter_complex",
                                                    "GRAPH",          "-map",
                                                    "[vout]",         "-an",
                                                    "-c:v",           "png",
                                                    "-pix_fmt",       "rgba",
                                                    "-start_number",  "0",
                                                    "/out/%04d.png"}));
  // 12 frames at 24 a second take 0.5 s off the 4 s. A trim longer than the clip gives 1 and not 0
  // or a negative time, and with a rate of 0 the trim is ignored.
  EXPECT_EQ(expected_output_us(4, 12, 24), 3'500'000u);
  EXPECT_EQ(expected_output_us(0.1, 100, 24), 1u);
  EXPECT_EQ(expected_output_us(2, 5, 0), 2'000'000u);
}

// One plus sign and surrounding spaces are accepted. A minus, a second plus, an empty value,
// another key or a number too large for 64 bits gives no value, so the line is passed over without
// an error.
TEST(ProgressLines, take_only_readable_output_times) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> value;
  };
  for (const Case& c :
       {Case{"out_time_us=1500000", 1500000}, Case{"out_time_us=+1500000", 1500000}, Case{"out_time_us= 42 ", 42},
        Case{"out_time_us=N/A", std::nullopt}, Case{"out_time_us=-5", std::nullopt},
        Case{"out_time_ms=1500", std::nullopt}, Case{"out_time_us=99999999999999999999", std::nullopt},
        Case{"out_time_us=", std::nullopt}, Case{"out_time_us=++1", std::nullopt}}) {
    EXPECT_EQ(parse_progress_line(c.line), c.value) << c.line;
  }
}

TEST(FrameList, keeps_four_digit_png_names_only) {
  TempDir dir;
  for (const char* name : {"0000.png", "0001.png", "12.png", "00a1.png", "10000.png", "0002.webp", "encoding.log"})
    std::ofstream(dir.path() / name) << "x";
  auto names = list_frame_pngs(dir.path());
  ASSERT_TRUE(names);
  // The test sorts the names itself, because a folder may be listed in any order.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"0000.png", "0001.png"}));
  // A folder that does not exist is an error, distinct from an empty list.
  EXPECT_FALSE(list_frame_pngs(dir.path() / "missing"));
}

}  // namespace
}  // namespace quillow::green_screen
