/*
 * Turns a source of frames into numbered WebP files on a FramePool and checks each file by
 * decoding it again. Workers store one Outcome per index under the mutex and bump atomic counters,
 * while the thread in finish() turns those counters into progress reports. The first failure sets
 * failed_ and stops the pool; finish() then drains it, picks the error to return and deletes the
 * written files. The functions at the end supply sources for frames in memory and for keyed PNGs.
 */
#include <media_processing/frame_processor.h>

#include <green_screen/matte.h>
#include <media_processing/frame_pool.h>
#include <media_processing/image_codec.h>
#include <media_processing/lanczos.h>

#include <fmt/format.h>

#include <cmath>
#include <system_error>

namespace quillow::media_processing {

namespace fs = std::filesystem;
using green_screen::KeyColor;

Frame fit_frame_to_max_side(Frame frame) {
  const std::uint32_t longer = std::max(frame.width, frame.height);
  if (longer <= kMaxFrameSide) return frame;
  // One scale serves both sides, so the shape is kept: 1024 x 300 becomes 512 x 150. A very thin
  // side could round to 0 and is held at 1, as with 2000 x 1, where 0.256 rounds down.
  const float scale = float(kMaxFrameSide) / float(longer);
  auto side = [&](std::uint32_t v) {
    const float r = std::round(scale * float(v));
    return r < 1.0f ? 1u : std::uint32_t(r);
  };
  return resize_lanczos3(frame, side(frame.width), side(frame.height));
}

std::string webp_frame_name(std::size_t index) { return fmt::format("{:04}.webp", index); }

bool remove_work_file(fs::path path) {
  // The error_code overload reports a failed removal as false instead of throwing.
  std::error_code ec;
  return fs::remove(path, ec);
}

std::expected<std::unique_ptr<FrameWriter>, std::string> FrameWriter::open(fs::path folder, FrameSource source,
                                                                           unsigned threads) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::unique_ptr<FrameWriter> writer(new FrameWriter(std::move(folder), std::move(source)));
  FrameWriter* self = writer.get();
  // The pool comes last because its callback needs the finished object's address. Its workers find
  // nothing to do until offer() is called.
  writer->pool_ = std::make_unique<FramePool>(threads ? threads : FramePool::default_threads(),
                                              [self](std::size_t index) { self->work(index); });
  return writer;
}

FrameWriter::FrameWriter(fs::path folder, FrameSource source)
    : folder_(std::move(folder)), source_(std::move(source)) {}

FrameWriter::~FrameWriter() { pool_.reset(); }

// The slots must exist before the pool learns the new count, because a worker may look up its
// index at once.
void FrameWriter::offer(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    while (outcomes_.size() < count) outcomes_.emplace_back();
  }
  pool_->offer(count);
}

void FrameWriter::work(std::size_t index) {
  Outcome* slot;
  {
    std::lock_guard lock(mutex_);
    slot = &outcomes_[index];  // deque elements stay put while it grows
  }
  // Filled without the lock, so slow decoding and encoding do not block other workers, then moved
  // into the slot in one step at the end.
  Outcome result;
  auto fail = [&](Failure failure, std::string error) {
    result.failure = failure;
    result.error = std::move(error);
    failed_ = true;
    pool_->stop();
  };
  const std::string name = webp_frame_name(index);
  // A frame that starts after another one failed is skipped. Its outcome keeps ran = false and no
  // failure, so it cannot hide the real error.
  if (!failed_) {
    auto made = source_(index);
    if (!made) {
      fail(Failure::read, std::move(made.error()));
    } else {
      Frame frame = fit_frame_to_max_side(std::move(*made));
      result.ran = true;
      result.width = frame.width;
      result.height = frame.height;
      if (frame.width == 0 || frame.height == 0 || std::max(frame.width, frame.height) > kMaxFrameSide) {
        fail(Failure::write, "Converted frame has invalid dimensions");
      } else if (auto wrote = write_webp_file(folder_ / name, frame); !wrote) {
        // An encode failure comes after the file was opened, so a partial file may exist and must
        // be marked for removal. When creation itself failed there is nothing of ours to delete.
        result.written = wrote.error().kind == WebpWriteFailure::encode;
        fail(Failure::write, wrote.error().kind == WebpWriteFailure::create
                                 ? wrote.error().text
                                 : fmt::format("Cannot encode {}: {}", name, wrote.error().text));
      } else {
        result.written = true;
        // Drops the pixels before the read-back, which decodes a full image again; otherwise each
        // worker would hold both copies.
        frame = {};
        ++written_;
        // The read-back checks that the file decodes and has the expected size; it does not
        // compare pixels.
        auto size = decode_webp_file(folder_ / name);
        if (!size) {
          fail(Failure::verify, fmt::format("Invalid {}: {}", name, size.error()));
        } else if (size->width != result.width || size->height != result.height) {
          fail(Failure::verify, "Converted frames changed size");
        } else {
          ++verified_;
        }
      }
    }
  }
  std::lock_guard lock(mutex_);
  *slot = std::move(result);
}

// Takes the mutex itself, so the caller must not hold it. The pool has to be drained first, or a
// running worker could still write a file after this pass.
void FrameWriter::remove_written() {
  std::lock_guard lock(mutex_);
  for (std::size_t k = 0; k < outcomes_.size(); ++k)
    if (outcomes_[k].written) remove_work_file(folder_ / webp_frame_name(k));
}

void FrameWriter::abandon() {
  failed_ = true;
  pool_->stop();
  pool_->drain();
  remove_written();
}

std::expected<ConvertedFrames, std::string> FrameWriter::finish(std::size_t count, const FrameProgress& progress,
                                                                std::stop_token cancel) {
  offer(count);
  std::size_t framing = 0, verifying = 0;
  bool verifying_started = false;
  if (progress) progress("framing", 0, count);
  // Only this thread reports, so reports never come from two threads.
  for (;;) {
    // done is read before the two counters. A worker raises those before the pool counts its frame
    // as done, so once done reaches count they are complete and the last reports go out before the
    // loop ends.
    const std::size_t done = pool_->done();
    const std::size_t wrote = written_.load(), checked = verified_.load();
    // Catches up one step at a time: if three files were written since the last pass, three
    // reports follow. Verifying reports wait until framing has reached count, even when some files
    // are already checked.
    for (; framing < wrote && framing < count; ++framing)
      if (progress) progress("framing", framing + 1, count);
    if (framing == count && !verifying_started) {
      verifying_started = true;
      if (progress) progress("verifying", 0, count);
    }
    if (verifying_started)
      for (; verifying < checked && verifying < count; ++verifying)
        if (progress) progress("verifying", verifying + 1, count);
    if (done >= count || failed_) break;
    if (cancel.stop_requested()) {
      abandon();
      return std::unexpected(std::string(kCancelledText));
    }
    // Passing the earlier done value means a frame finished in between ends the wait at once. The
    // 100 ms limit lets a cancellation be noticed during a slow frame.
    pool_->wait_change(done, std::chrono::milliseconds(100));
  }
  pool_->stop();
  // After a failure other frames may still be running; their outcomes and files must be settled
  // before the slots are read.
  pool_->drain();

  std::unique_lock lock(mutex_);
  // Errors in the order one pass after the other would meet them: reading,
  // then writing (with the size check against the first frame), then the
  // read-back.
  const Outcome* read_error = nullptr;
  for (std::size_t k = 0; k < count && !read_error; ++k)
    if (outcomes_[k].failure == Failure::read) read_error = &outcomes_[k];
  std::string error;
  if (read_error) error = read_error->error;
  // The lowest index wins: if frame 2 differs in size from frame 0 and frame 5 failed to write,
  // the size error is returned. Frames that never ran have no size and are passed over.
  for (std::size_t k = 0; k < count && error.empty(); ++k) {
    const Outcome& o = outcomes_[k];
    if (o.failure == Failure::write) error = o.error;
    else if (o.ran && k > 0 && outcomes_[0].ran && (o.width != outcomes_[0].width || o.height != outcomes_[0].height))
      error = "Converted frames have inconsistent dimensions";
  }
  for (std::size_t k = 0; k < count && error.empty(); ++k)
    if (outcomes_[k].failure == Failure::verify) error = outcomes_[k].error;
  // failed_ without a stored error comes from abandon(), so a later finish() reports a
  // cancellation.
  if (error.empty() && failed_) error = std::string(kCancelledText);
  if (!error.empty()) {
    // remove_written() locks the same non-recursive mutex, so it must be released here.
    lock.unlock();
    remove_written();
    return std::unexpected(error);
  }
  ConvertedFrames result;
  if (count > 0) {
    result.width = outcomes_[0].width;
    result.height = outcomes_[0].height;
  }
  for (std::size_t k = 0; k < count; ++k) result.frames.push_back(webp_frame_name(k));
  return result;
}

std::expected<ConvertedFrames, std::string> write_webp_frames(std::vector<Frame> frames, const fs::path& folder,
                                                              const FrameProgress& progress) {
  // Shared ownership lets the source be copied without copying frames. Each index is asked for
  // once, so its frame can be moved out, and workers touch different elements.
  auto shared = std::make_shared<std::vector<Frame>>(std::move(frames));
  auto writer = FrameWriter::open(
      folder, [shared](std::size_t k) -> std::expected<Frame, std::string> { return std::move((*shared)[k]); });
  if (!writer) return std::unexpected(writer.error());
  return (*writer)->finish(shared->size(), progress);
}

void clean_keyed_frame(Frame& frame, bool green, std::span<const KeyColor> palette) {
  // The palette matte runs only when the buffer covers the whole image. Widening before the
  // multiplication keeps the product out of 32-bit arithmetic.
  const bool sized =
      frame.width > 0 && frame.height > 0 && frame.pixels.size() >= std::size_t(frame.width) * frame.height * 4;
  if (green && !palette.empty() && sized) green_screen::palette_matte(frame.pixels, frame.width, frame.height, palette);
  else green_screen::refine_matte(frame.pixels.data(), frame.pixels.size(), frame.width, frame.height, green);
}

FrameSource keyed_png_source(fs::path folder, std::function<std::string(std::size_t)> names, bool green,
                             std::vector<KeyColor> palette) {
  return [folder = std::move(folder), names = std::move(names), green,
          palette = std::move(palette)](std::size_t index) -> std::expected<Frame, std::string> {
    const std::string name = names(index);
    auto frame = decode_png_file(folder / name);
    if (!frame) return std::unexpected(fmt::format("Cannot read {}: {}", name, frame.error()));
    clean_keyed_frame(*frame, green, palette);
    // Removed only after a successful decode, so an unreadable PNG stays in the folder.
    remove_work_file(folder / name);
    return std::move(*frame);
  };
}

FrameProgress stage_progress(const green_screen::ProgressTarget& target, const green_screen::StageEstimate& estimate) {
  // target is held by reference and must outlive the returned callback; estimate is copied. With
  // 30 of 120 frames done p is 0.25, and an empty clip gives 0 instead of dividing by zero.
  return [&target, estimate](std::string_view stage, std::uint64_t done, std::uint64_t count) {
    const double p = count == 0 ? 0.0 : double(done) / double(count);
    const auto counts =
        stage == "verifying" ? green_screen::verifying_counts(estimate, p) : green_screen::framing_counts(estimate, p);
    target.stage(stage, counts.completed, counts.total, false);
  };
}

std::expected<ConvertedFrames, std::string> process_keyed_frames(const std::vector<std::string>& names,
                                                                 const fs::path& frame_folder,
                                                                 const fs::path& output_folder, bool green,
                                                                 const std::vector<KeyColor>& palette,
                                                                 const green_screen::StageEstimate& estimate,
                                                                 const green_screen::ProgressTarget& target) {
  // The source refers to the caller's names. That holds because finish() drains the pool on each
  // of its return paths, so no worker reads them afterwards.
  auto writer =
      FrameWriter::open(output_folder, keyed_png_source(
                                           frame_folder, [&names](std::size_t k) { return names[k]; }, green, palette));
  if (!writer) return std::unexpected(writer.error());
  return (*writer)->finish(names.size(), stage_progress(target, estimate), target.cancel);
}

}  // namespace quillow::media_processing
