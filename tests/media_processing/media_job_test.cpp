/*
 * Runs the whole media job on generated videos and strips and checks what ends up in the pet's
 * folder. The fixture builds an input whose frames are written in a work folder, and Calls records
 * the stages and steps the job reports through its hooks. A finished job must have moved its
 * frames and manifest into the folder named after the action. Refused, superseded and cancelled
 * jobs must install nothing, and where frames could have been written the tests also check that
 * the frame folder is gone.
 */
#include <media_processing/image_codec.h>
#include <media_processing/media_job.h>

#include <clip_files/layout.h>
#include <clip_files/manifest.h>

#include "store_test_support.h"

#include "png_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quillow::media_processing {
namespace {

namespace fs = std::filesystem;
using clip_files::MediaKind;
using store::testing::kPetA;
using store::testing::StoreApp;

// Quotes only the script's path. The arguments go to the shell as they are, so callers quote any
// path among them.
std::string fixture_command(const std::string& script, const std::string& args) {
  return std::string("'") + QUILLOW_MEDIA_FIXTURES + "/" + script + "' " + args;
}

// Records what the job reports. The hooks hold a pointer to this object, so it must outlive the
// run that uses them.
struct Calls {
  std::vector<std::string> stages;
  std::vector<std::string> steps;
  MediaJobHooks hooks(std::function<void(std::string_view)> on_stage = {}) {
    MediaJobHooks h;
    h.report_stage = [this, on_stage](std::string_view s, auto, auto, bool) {
      // A stage is reported repeatedly as it progresses, so repeats in a row are kept once. A
      // stage that came back after another would be listed again and break the expected order.
      if (stages.empty() || stages.back() != s) stages.emplace_back(s);
      // The test's own callback sees each report, repeats included.
      if (on_stage) on_stage(s);
    };
    h.report_pipeline_step = [this](std::string_view step, std::string_view status, std::optional<std::string_view> d) {
      // Written as step:status with the detail added when there is one, for example
      // process:running:sampling or process:completed.
      steps.push_back(std::string(step) + ":" + std::string(status) + (d ? ":" + std::string(*d) : ""));
    };
    return h;
  }
};

// Gives each test a store with one pet, that pet's folder and a fresh work folder.
class MediaJob : public ::testing::Test {
 protected:
  MediaJob() {
    s.add_pet(kPetA, "Mochi", "adopted", 1);
    fs::create_directories(pet);
    // This yields only a path; the folder itself is made on the next line and must exist before
    // the fixture scripts write their source there.
    work = clip_files::new_work_folder_path(pet);
    fs::create_directories(work);
  }

  // Makes a 1.5 s clip at 24 frames a second in the work folder and describes it as a video input.
  MediaJobInput video_input(const std::string& screen, int w, int h) {
    const fs::path source = work / "source.mp4";
    EXPECT_EQ(
        std::system(fixture_command("make_clip.sh", "'" + source.string() + "' " + screen + " " + std::to_string(w) +
                                                        " " + std::to_string(h) + " 1.5 24 0.25")
                        .c_str()),
        0);
    MediaJobInput in = base_input(source);
    in.media_kind = MediaKind::video;
    in.fps = 30;  // what a descriptor may say; the clip plays at the extracted rate
    return in;
  }

  // Makes a strip of columns by rows square cells. For 4 columns, 4 rows and cell 128 the layout
  // declares 16 frames at 12 a second.
  MediaJobInput strip_input(const std::string& screen, int columns, int rows, int cell) {
    const fs::path source = work / "source.png";
    EXPECT_EQ(std::system(fixture_command("make_strip.sh", "'" + source.string() + "' " + screen + " " +
                                                               std::to_string(columns) + " " + std::to_string(rows) +
                                                               " " + std::to_string(cell))
                              .c_str()),
              0);
    MediaJobInput in = base_input(source);
    in.media_kind = MediaKind::strip;
    // A strip travels as bytes as well as by path. value() throws if the fixture wrote no readable
    // file, which ends the test at once.
    in.strip_bytes = testing::file_bytes(source).value();
    in.frame_layout =
        clip_files::FrameLayout{std::uint32_t(columns), std::uint32_t(rows), std::uint32_t(columns * rows), 12};
    in.fps = 12;
    return in;
  }

  // Fills in what videos and strips share. The media kind, rate, strip bytes and layout are left
  // to the caller, and the source file need not exist.
  MediaJobInput base_input(const fs::path& source) {
    MediaJobInput in;
    in.app = s.t.app;
    in.pet_id = kPetA;
    in.action_key = "tease";
    in.attempt_id = "attempt-1";
    in.source_file = source;
    // The frames are written inside the work folder, apart from the place where the clip is
    // installed.
    in.frame_folder = work / "frames";
    in.pet_folder = pet;
    in.task_id = "task-42";
    // Set so that expect_installed can check that the manifest has no videoUrl member.
    in.source_url = "https://127.0.0.1/source";
    return in;
  }

  // The installed clip passes the clip reader; every frame is a WebP that
  // webpinfo accepts, clear in the corners and opaque in the middle.
  void expect_installed(std::uint32_t fps, std::size_t frames) {
    auto clip = clip_files::read_clip_manifest_in(pet, "tease");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->fps, fps);
    EXPECT_EQ(clip->frames.size(), frames);
    EXPECT_EQ(clip->task_id, "task-42");
    for (const std::string& path : clip->frames) {
      auto bytes = testing::file_bytes(path);
      ASSERT_TRUE(bytes);
      auto frame = decode_webp(*bytes);
      ASSERT_TRUE(frame) << path;
      auto alpha = [&](std::uint32_t x, std::uint32_t y) {
        // Alpha is the fourth byte of each pixel: in a frame 512 wide, the pixel at 0,1 has its
        // alpha at byte 2051.
        return frame->pixels[(std::size_t(y) * frame->width + x) * 4 + 3];
      };
      EXPECT_EQ(alpha(0, 0), 0) << path;
      EXPECT_EQ(alpha(frame->width - 1, frame->height - 1), 0) << path;
      EXPECT_EQ(alpha(frame->width / 2, frame->height / 2), 255) << path;
      // A second opinion from a separate program, which must be installed; only its exit status
      // counts.
      EXPECT_EQ(std::system(("webpinfo -quiet '" + path + "' >/dev/null 2>&1").c_str()), 0) << path;
    }
    // The raw text is searched, so the member is caught wherever it stands in the manifest.
    std::ifstream manifest(pet / "tease" / "manifest.json");
    const std::string text((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("videoUrl"), std::string::npos);
  }

  // Declaration order matters: pet is computed from s, and both are ready before the constructor's
  // body uses them.
  StoreApp s;
  fs::path pet = s.pets() / kPetA;
  fs::path work;
};

// The input says 30 frames a second, yet the installed clip must say 8. The count handed to
// expect_installed is the clip's own, so the real check is the lower bound of 9: 1.5 s gives about
// 12 frames before the trim at the start.
TEST_F(MediaJob, a_video_becomes_an_installed_clip_at_the_extracted_rate) {
  Calls calls;
  MediaJobInput in = video_input("green", 640, 360);
  auto done = run_media_processing_job(in, calls.hooks());
  ASSERT_TRUE(done) << done.error();
  expect_installed(8, clip_files::read_clip_manifest_in(pet, "tease")->frames.size());
  EXPECT_GE(clip_files::read_clip_manifest_in(pet, "tease")->frames.size(), 9u);
  EXPECT_EQ(calls.stages, (std::vector<std::string>{"sampling", "encoding", "framing", "verifying"}));
  EXPECT_EQ(calls.steps,
            (std::vector<std::string>{"process:running:sampling", "process:completed", "install:running"}));
  EXPECT_FALSE(fs::exists(in.frame_folder));  // moved into place
}

// The strip's own rate and frame count are kept, and no encoding stage is reported. The 700 pixel
// cells show the size limit: the clip is 512 wide, while cells of 128 and 160 keep their width.
TEST_F(MediaJob, strips_become_installed_clips) {
  struct Case {
    const char* screen;
    int columns, rows, cell;
  };
  for (const Case& c : {Case{"green", 4, 4, 128}, Case{"blue", 3, 3, 160}, Case{"blue", 2, 1, 700}}) {
    Calls calls;
    MediaJobInput in = strip_input(c.screen, c.columns, c.rows, c.cell);
    auto done = run_media_processing_job(in, calls.hooks());
    ASSERT_TRUE(done) << done.error();
    expect_installed(12, std::size_t(c.columns * c.rows));
    const auto clip = clip_files::read_clip_manifest_in(pet, "tease");
    EXPECT_EQ(clip->width, std::uint32_t(std::min(c.cell, 512)));
    EXPECT_EQ(calls.stages, (std::vector<std::string>{"sampling", "framing", "verifying"}));
  }
}

// Each case lacks exactly one of the two inputs. The three bytes are no PNG and the source file
// does not exist, so these messages can only come from checks made before decoding. The process
// step has been reported by then, but no stage.
TEST_F(MediaJob, strip_inputs_are_checked_before_any_work) {
  struct Case {
    bool layout, bytes;
    const char* error;
  };
  for (const Case& c : {Case{false, true, "PNG strip is missing frame layout metadata."},
                        Case{true, false, "Missing PNG source bytes."}}) {
    Calls calls;
    MediaJobInput in = base_input(work / "source.png");
    in.media_kind = MediaKind::strip;
    if (c.layout) in.frame_layout = clip_files::FrameLayout{1, 1, 1, 8};
    if (c.bytes) in.strip_bytes = std::vector<std::uint8_t>{1, 2, 3};
    auto done = run_media_processing_job(in, calls.hooks());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_TRUE(calls.stages.empty());
    EXPECT_EQ(calls.steps, (std::vector<std::string>{"process:running:sampling"}));
  }
}

// Only the input's rate is raised to 31; the strip and its layout stay valid, so the refusal comes
// from the manifest. Both the frame folder and the install folder must be absent afterwards.
TEST_F(MediaJob, a_rate_the_reader_refuses_fails_after_writing) {
  MediaJobInput in = strip_input("green", 2, 1, 64);
  in.fps = 31;
  Calls calls;
  auto done = run_media_processing_job(in, calls.hooks());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Invalid WebP manifest");
  EXPECT_FALSE(fs::exists(pet / "tease"));
  EXPECT_FALSE(fs::exists(in.frame_folder));
}

// The hook is handed the install as a function and decides whether to call it. Here it never does,
// and the error it returns becomes the job's error.
TEST_F(MediaJob, a_superseded_attempt_installs_nothing) {
  MediaJobInput in = strip_input("blue", 2, 1, 64);
  Calls calls;
  MediaJobHooks hooks = calls.hooks();
  bool asked = false;
  hooks.install_if_current = [&](const std::function<Result<>()>&) -> Result<> {
    asked = true;
    EXPECT_TRUE(fs::exists(in.frame_folder / "manifest.json"));  // written and read back first
    return std::unexpected(std::string("Action processing was cancelled."));
  };
  auto done = run_media_processing_job(in, hooks);
  ASSERT_FALSE(done);
  EXPECT_TRUE(asked);
  EXPECT_EQ(done.error(), "Action processing was cancelled.");
  EXPECT_FALSE(fs::exists(pet / "tease"));
  EXPECT_FALSE(fs::exists(in.frame_folder));
}

// The stop is requested from inside the stage report, so it lands while the job is running and not
// before it starts. Further encoding reports request it again, which has no effect.
TEST_F(MediaJob, cancelling_mid_run_stops_and_leaves_no_frames) {
  MediaJobInput in = video_input("blue", 360, 640);
  std::stop_source stop;
  in.cancel = stop.get_token();
  Calls calls;
  auto done = run_media_processing_job(in, calls.hooks([&](std::string_view stage) {
    if (stage == "encoding") stop.request_stop();
  }));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Action processing was cancelled.");
  EXPECT_FALSE(fs::exists(in.frame_folder));
  EXPECT_FALSE(fs::exists(pet / "tease"));
}

// The byte 0xff never occurs in valid UTF-8. The refusal has its own message and comes before the
// first stage is reported.
TEST_F(MediaJob, a_source_path_that_is_not_unicode_is_refused_before_any_helper_runs) {
  MediaJobInput in = base_input(work / "source-\xff.mp4");
  Calls calls;
  auto done = run_media_processing_job(in, calls.hooks());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Invalid source path");
  EXPECT_TRUE(calls.stages.empty());
}

}  // namespace
}  // namespace quillow::media_processing
