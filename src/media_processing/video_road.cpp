#include <media_processing/video_road.h>

#include <green_screen/pipeline.h>
#include <media_processing/frame_processor.h>

#include <core/native_log.h>
#include <core/text.h>
#include <platform/memory.h>

#include <fmt/format.h>

#include <future>
#include <memory>
#include <stop_token>
#include <mutex>

namespace quillow::media_processing {

namespace fs = std::filesystem;
using green_screen::ScreenColor;

namespace {

// Frame names while FFmpeg still writes them are "0000.png", "0001.png", …;
// once it has ended they are the sorted list of the folder.
class KeyedNames {
 public:
  std::string operator()(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < names_.size() ? names_[index] : green_screen::png_frame_name(index);
  }
  void set(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace

Result<ConvertedFrames> run_video_road(const VideoRoadInput& input, const green_screen::ProgressTarget& target) {
  const std::string source = input.source_file.string();
  if (!is_valid_utf8(source)) return std::unexpected(std::string("Invalid source path"));
  // Palette frames and the frames in the workers would otherwise stay in the
  // allocator's pools, tens of MiB on top of FFmpeg's keying run.
  platform::map_large_blocks_apart();
  const fs::path ffmpeg = green_screen::resolve_sidecar("ffmpeg");
  const fs::path ffprobe = green_screen::resolve_sidecar("ffprobe");
  log_session_line(fmt::format("[native] keying-start clip={} input={} ffmpeg={} ffprobe={}", input.action_key, source,
                               ffmpeg.string(), ffprobe.string()));

  // The sampling run does not need the probe's answer: it starts at once
  // beside it, and stops with it when the probe fails.
  std::stop_source sampling_stop;
  std::stop_callback forward(target.cancel, [&] { sampling_stop.request_stop(); });
  auto sampling = std::async(std::launch::async, [&] {
    return green_screen::sample_video_frames(input.source_file, input.limits, sampling_stop.get_token());
  });
  auto probe = green_screen::probe_video(input.source_file, input.limits, target.cancel);
  if (!probe) {
    sampling_stop.request_stop();
    return std::unexpected(probe.error());
  }
  log_session_line(fmt::format("[native] keying-probed clip={} {}x{} duration_s={:.2f} fps={:.2f}", input.action_key,
                               probe->width, probe->height, probe->duration, probe->fps));
  target.stage("sampling", std::nullopt, std::nullopt, true);

  auto samples = sampling.get();
  if (!samples) return std::unexpected(samples.error());
  std::optional<ScreenColor> sample_color;
  if (!samples->empty())
    sample_color = green_screen::detect_screen_color(samples->back(), green_screen::kSampleSide,
                                                     green_screen::kSampleSide, input.hint);
  const ScreenColor trim_color = sample_color.value_or(input.hint.value_or(ScreenColor::blue));
  const std::size_t trim = green_screen::settle_trim(*samples, trim_color, probe->fps);
  samples->clear();
  samples->shrink_to_fit();
  const double trim_seconds = double(trim) / probe->fps;

  auto palette = green_screen::build_key_palette(input.source_file, probe->width, probe->height, probe->duration,
                                                 probe->fps, trim, input.hint, input.limits, target.cancel);
  if (!palette) return std::unexpected(palette.error());
  const bool green = palette->color == ScreenColor::green;

  const std::string graph =
      green_screen::build_keying_graph(trim, input.action_key, palette->colors, palette->color,
                                       input.rate_step.value_or(green_screen::rate_step_for(probe->fps)));
  std::error_code ec;
  fs::create_directories(input.frame_folder, ec);
  if (ec) return std::unexpected(ec.message());
  const green_screen::StageEstimate estimate = green_screen::estimate_stage_timing(
      double(probe->width), double(probe->height), probe->duration, trim_seconds, input.action_key);

  // Frames are cleaned and written while FFmpeg still keys the later ones;
  // each PNG is dropped once its WebP is written, so memory stays flat.
  auto names = std::make_shared<KeyedNames>();
  auto writer = FrameWriter::open(
      input.frame_folder,
      keyed_png_source(
          input.frame_folder, [names](std::size_t k) { return (*names)(k); }, green, palette->colors));
  if (!writer) return std::unexpected(writer.error());
  std::size_t ready = 0;
  auto watch = [&]() -> std::size_t {
    // A frame is complete once FFmpeg has started the next one.
    while (ready + 1 < 10000 && fs::exists(input.frame_folder / green_screen::png_frame_name(ready + 1), ec)) ++ready;
    (*writer)->offer(ready);
    return ready;
  };
  const green_screen::KeyingEncode run{source, graph, input.frame_folder, trim, probe->duration, probe->fps, estimate};
  auto keyed = green_screen::run_keying_encode(run, target, input.limits, watch);
  if (!keyed) {
    (*writer)->abandon();
    return std::unexpected(keyed.error());
  }
  const std::size_t count = keyed->size();
  names->set(std::move(*keyed));
  auto frames = (*writer)->finish(count, stage_progress(target, estimate), target.cancel);
  if (!frames) return std::unexpected(frames.error());

  log_session_line(fmt::format("[native] keying-done clip={} frames={} size={}x{}", input.action_key,
                               frames->frames.size(), frames->width, frames->height));
  if (debug_enabled())
    debug_line("[quillow-keying]", fmt::format("{} video_s={:.2f} frames={} size={}x{}", input.action_key,
                                               probe->duration, frames->frames.size(), frames->width, frames->height));
  remove_work_file(input.frame_folder / "encoding.log");
  return frames;
}

}  // namespace quillow::media_processing
