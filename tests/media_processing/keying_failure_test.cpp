// FFmpeg failing for want of room: the failure text carries its own words,
// although the log beside the frames could not be written either.
#include <green_screen/pipeline.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quillow::green_screen {
namespace {

namespace fs = std::filesystem;
using quillow::testing::FullDisk;
using quillow::testing::TempDir;

TEST(KeyingFailure, a_full_disk_is_named_in_the_failure_text) {
  TempDir dir;
  const fs::path source = dir.path() / "clip.mp4";
  ASSERT_EQ(std::system((std::string("'") + QUILLOW_MEDIA_FIXTURES + "/make_clip.sh' '" + source.string() +
                         "' green 96 160 1.3 24 0.3")
                            .c_str()),
            0);
  FullDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path frames = disk.path() / "frames";
  fs::create_directories(frames);
  disk.fill();
  const std::string graph =
      build_keying_graph(0, "wave", {KeyColor{30, 200, 50}}, ScreenColor::green, RateStep::before_keying);
  ProgressTarget target;
  auto names = run_keying_encode({source.string(), graph, frames, 0, 1.3, 24, {}}, target, HelperLimits{});
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().starts_with("WebP conversion failed: ")) << names.error();
  EXPECT_NE(names.error().find("No space left on device"), std::string::npos) << names.error();
}

}  // namespace
}  // namespace quillow::green_screen
