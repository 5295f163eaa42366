#pragma once

#include <green_screen/screen.h>
#include <green_screen/stage_timing.h>
#include <media_processing/frame.h>

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quillow::media_processing {

class FramePool;

// Shrinks a frame whose longer side is above 512 with Lanczos-3; a smaller
// frame comes back untouched.
Frame fit_frame_to_max_side(Frame frame);

// "0000.webp", "0001.webp", ..., "10000.webp".
std::string webp_frame_name(std::size_t index);

// Removes a work file; callers ignore the outcome.
bool remove_work_file(std::filesystem::path path);

// Gives frame k of a clip (decoded and cleaned), or the error that ends the
// conversion. Called on worker threads, each index once.
using FrameSource = std::function<std::expected<Frame, std::string>(std::size_t index)>;

// Writes a clip's frames as WebP files while they are produced: each frame
// is made, shrunk, encoded, written and read back on a worker thread and
// then dropped, so memory does not grow with the clip. Frames may be
// offered while their producer is still running.
class FrameWriter {
 public:
  static std::expected<std::unique_ptr<FrameWriter>, std::string> open(std::filesystem::path folder, FrameSource source,
                                                                       unsigned threads = 0);
  ~FrameWriter();

  // Frames [0, count) may be made now.
  void offer(std::size_t count);
  // Once the count is final: makes what is left, reports ("framing", done, n)
  // and ("verifying", done, n) from the calling thread, and gives the
  // result. On failure or cancellation the files it wrote are removed.
  std::expected<ConvertedFrames, std::string> finish(std::size_t count, const FrameProgress& progress,
                                                     std::stop_token cancel = {});
  // Stops making frames after a failure elsewhere; removes what was written.
  void abandon();
  bool failed() const { return failed_.load(); }

 private:
  enum class Failure { none, read, write, verify };
  struct Outcome {
    Failure failure = Failure::none;
    std::string error;
    std::uint32_t width = 0, height = 0;
    bool written = false;
    bool ran = false;
  };

  FrameWriter(std::filesystem::path folder, FrameSource source);
  void work(std::size_t index);
  void remove_written();

  std::filesystem::path folder_;
  FrameSource source_;
  std::mutex mutex_;
  std::deque<Outcome> outcomes_;
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> verified_{0};
  std::unique_ptr<FramePool> pool_;
};

// The writing and verification passes over frames held in memory.
std::expected<ConvertedFrames, std::string> write_webp_frames(std::vector<Frame> frames,
                                                              const std::filesystem::path& folder,
                                                              const FrameProgress& progress);

// Cleans the matte of one keyed frame: the palette matte for green screens
// with a palette, else the alpha refinement.
void clean_keyed_frame(Frame& frame, bool green, std::span<const green_screen::KeyColor> palette);

// The frame source of keyed PNGs in `folder`: decodes `names(index)`, cleans
// it and removes the PNG.
FrameSource keyed_png_source(std::filesystem::path folder, std::function<std::string(std::size_t)> names, bool green,
                             std::vector<green_screen::KeyColor> palette);

// Maps the writer's counts onto the stage-timing scale.
FrameProgress stage_progress(const green_screen::ProgressTarget& target, const green_screen::StageEstimate& estimate);

// Cleans the keyed PNGs `names` of `frame_folder` into WebP frames in
// `output_folder`, reporting "framing" and "verifying" on the estimate's scale.
std::expected<ConvertedFrames, std::string> process_keyed_frames(const std::vector<std::string>& names,
                                                                 const std::filesystem::path& frame_folder,
                                                                 const std::filesystem::path& output_folder, bool green,
                                                                 const std::vector<green_screen::KeyColor>& palette,
                                                                 const green_screen::StageEstimate& estimate,
                                                                 const green_screen::ProgressTarget& target);

using green_screen::kCancelledText;

}  // namespace quillow::media_processing
