#pragma once

#include <clip_files/source_cache.h>
#include <green_screen/screen.h>
#include <green_screen/sidecar.h>
#include <green_screen/stage_timing.h>
#include <media_processing/frame.h>

#include <core/app.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::media_processing {

// What the processing task hands the job for one attempt.
struct MediaJobInput {
  AppHandle app;
  std::string pet_id;
  std::string action_key;  // also the clip key
  std::string attempt_id;
  std::filesystem::path source_file;   // source.mp4 or source.png in the work folder
  std::filesystem::path frame_folder;  // "frames" beside it; may not exist yet
  std::filesystem::path pet_folder;
  std::optional<std::vector<std::uint8_t>> strip_bytes;  // strips only
  std::optional<std::string> task_id;
  std::optional<std::string> source_url;
  std::optional<clip_files::FrameLayout> frame_layout;
  std::uint32_t fps = 8;
  clip_files::MediaKind media_kind = clip_files::MediaKind::video;
  std::optional<green_screen::ScreenColor> screen_color_hint;
  // Requested when the attempt is cancelled: helpers are killed, the frame
  // writers stop and the job fails with "Action processing was cancelled.".
  std::stop_token cancel;
  green_screen::HelperLimits limits;
};

// The calls the job makes into the action lifecycle.
struct MediaJobHooks {
  // report_action_stage with the job's progress target: stage, completed,
  // total, forced. Called from the job's thread only.
  green_screen::StageReporter report_stage;
  // report_pipeline_step: step ("process", "install"), status ("running",
  // "completed"), detail. Its outcome is ignored.
  std::function<void(std::string_view step, std::string_view status, std::optional<std::string_view> detail)>
      report_pipeline_step;
  // Under the RuntimeStates lock: runs `install` when the action's entry
  // still belongs to this attempt and is downloading or processing, else
  // fails with "Action no longer exists" or "Action processing was
  // cancelled." (or the poisoned-lock text). Without it the job installs
  // directly.
  std::function<Result<>(const std::function<Result<>()>& install)> install_if_current;
};

// Turns the attempt's source into an installed clip. Blocks for the whole
// conversion: run it on a blocking worker.
Result<> run_media_processing_job(const MediaJobInput& input, const MediaJobHooks& hooks);

// The manifest fps of a finished clip: the video road extracts at 8 frames
// per second whatever the source says, so the clip plays at that rate.
inline constexpr std::uint32_t kExtractedFps = 8;

}  // namespace quillow::media_processing
