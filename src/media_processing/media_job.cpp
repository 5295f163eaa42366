/*
 * Runs one attempt from source to installed clip. The media kind picks the strip or the video
 * conversion, both of which leave frames in the frame folder and return their names and size. A
 * manifest is then written there and read back, and the installation follows, through the caller's
 * hook if there is one. Each step returns at its first error, and the outer function then removes
 * the frame folder.
 */
#include <media_processing/media_job.h>

#include <clip_files/manifest.h>
#include <local_clips/install.h>
#include <media_processing/frame_processor.h>
#include <media_processing/strip_processor.h>
#include <media_processing/video_road.h>

#include <core/native_log.h>
#include <core/text.h>
#include <store/pet_id.h>

#include <fmt/format.h>

namespace quillow::media_processing {

namespace fs = std::filesystem;
using green_screen::ScreenColor;

namespace {

// Both optionals are checked before the stage is reported, so a strip lacking its layout or bytes
// fails without any progress. The stage has no counts yet; those come once convert_strip is
// writing frames.
Result<ConvertedFrames> run_strip_road(const MediaJobInput& input, const green_screen::ProgressTarget& target) {
  if (!input.frame_layout) return std::unexpected(std::string("PNG strip is missing frame layout metadata."));
  if (!input.strip_bytes) return std::unexpected(std::string("Missing PNG source bytes."));
  target.stage("sampling", std::nullopt, std::nullopt, true);
  return convert_strip(*input.strip_bytes, *input.frame_layout, input.screen_color_hint, input.frame_folder, target);
}

Result<> convert_and_install(const MediaJobInput& input, const MediaJobHooks& hooks) {
  auto pipeline = [&](std::string_view step, std::string_view status, std::optional<std::string_view> detail) {
    if (hooks.report_pipeline_step) hooks.report_pipeline_step(step, status, detail);
  };
  // The target carries the attempt's cancel token along with the reporter, so either conversion
  // can be stopped through it.
  const green_screen::ProgressTarget target{hooks.report_stage, input.cancel};
  pipeline("process", "running", "sampling");

  const bool strip = input.media_kind == clip_files::MediaKind::strip;
  auto frames = strip ? run_strip_road(input, target)
                      : run_video_road({input.source_file, input.frame_folder, input.action_key,
                                        input.screen_color_hint, input.limits},
                                       target);
  if (!frames) return std::unexpected(frames.error());

  clip_files::Manifest manifest;
  manifest.clip_key = input.action_key;
  // A strip takes its rate from the input, while video frames were already extracted at a fixed
  // rate.
  manifest.fps = strip ? input.fps : kExtractedFps;
  manifest.width = frames->width;
  manifest.height = frames->height;
  manifest.frames = std::move(frames->frames);
  manifest.task_id = input.task_id;
  if (auto written = clip_files::write_manifest(input.frame_folder, manifest); !written)
    return std::unexpected(written.error());

  pipeline("process", "completed", std::nullopt);
  pipeline("install", "running", std::nullopt);
  // Only the error matters here: a manifest that cannot be read back stops the job before the
  // installation touches the pet's clip.
  if (auto clip = clip_files::read_clip_manifest(input.pet_folder, input.frame_folder, input.action_key); !clip)
    return std::unexpected(clip.error());
  // A cancel that arrives after the last frame would otherwise go unnoticed by the job itself.
  if (input.cancel.stop_requested()) return std::unexpected(std::string(green_screen::kCancelledText));

  // Wrapped in a callable so that the hook can decide whether it runs at all. It captures by
  // reference and must be called before this function returns.
  auto install = [&]() -> Result<> {
    auto pet = store::PetId::parse(input.pet_id);
    if (!pet) return std::unexpected(pet.error());
    const local_clips::ClipInstallRequest request{
        .pet_folder = input.pet_folder,
        .clip_key = input.action_key,
        .finished_folder = input.frame_folder,
        .app = input.app.get(),
        .pet_id = *pet,
        .raw_url = strip ? std::nullopt : input.source_url,
        .clear_task_id = true,
        .source_kind = input.media_kind,
        .fault = {},
    };
    auto installed = local_clips::install_processed_clip(request);
    if (!installed) return std::unexpected(installed.error());
    return {};
  };
  return hooks.install_if_current ? hooks.install_if_current(install) : install();
}

}  // namespace

Result<> run_media_processing_job(const MediaJobInput& input, const MediaJobHooks& hooks) {
  auto result = convert_and_install(input, hooks);
  // A failed job leaves nothing of its own behind: the frame folder goes
  // (on success the installation has moved it away).
  if (!result) {
    // The error code overload keeps a failed removal from throwing, so the caller still gets the
    // job's own error.
    std::error_code ec;
    fs::remove_all(input.frame_folder, ec);
  }
  return result;
}

}  // namespace quillow::media_processing
