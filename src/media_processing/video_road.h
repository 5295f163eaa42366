#pragma once

#include <green_screen/pipeline.h>
#include <green_screen/screen.h>
#include <green_screen/sidecar.h>
#include <green_screen/stage_timing.h>
#include <media_processing/frame.h>

#include <core/result.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillow::media_processing {

struct VideoRoadInput {
  std::filesystem::path source_file;
  std::filesystem::path frame_folder;
  std::string action_key;
  std::optional<green_screen::ScreenColor> hint;
  green_screen::HelperLimits limits;
  // Unset: chosen by the source's frame rate. Set by the benchmark only.
  std::optional<green_screen::RateStep> rate_step;
};

// Probes and samples the video, decides the screen, trims the settling
// start, keys it with FFmpeg and writes the cleaned WebP frames into the
// frame folder. Frames are cleaned and written on worker threads while
// FFmpeg still keys the later ones.
Result<ConvertedFrames> run_video_road(const VideoRoadInput& input, const green_screen::ProgressTarget& target);

}  // namespace quillow::media_processing
