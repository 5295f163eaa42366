/*
 * Turns a video into a folder of keyed PNG frames by running ffprobe and FFmpeg as child
 * processes. Probing yields size, duration and frame rate; three sampled frames then settle the
 * screen colour and its key colours, which are written into a filter graph that the encode step
 * runs. During the encode one thread drains the progress pipe and another the error pipe, while
 * the calling thread polls for progress, exit, cancellation and timeout. Progress values cross
 * between threads through a queue under a mutex. Failures are returned as text in std::expected.
 */
#include <green_screen/pipeline.h>

#include <core/json_strict.h>
#include <core/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quillow::green_screen {

namespace fs = std::filesystem;

namespace {

// A whole text as a floating-point number ("1.5", "+2", "1e3", "inf", "nan").
std::optional<double> parse_double(std::string_view text) {
  // from_chars takes a leading minus but no plus, so a plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "1.5s" is refused, as is a value out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives 0 for a side that is missing, negative or not an integer; parse_probe_output turns that 0
// into its error.
std::uint64_t side_of(const Json& stream, const char* key) {
  if (!stream.is_object()) return 0;
  auto it = stream.find(key);
  if (it == stream.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
  return 0;
}

}  // namespace

std::expected<ProbeResult, std::string> parse_probe_output(std::string_view text) {
  // ffprobe's answer is outside input: as large as a capture may be, and a
  // member given twice keeps its later value as in any JSON reader.
  auto parsed = parse_json_strict(text, {.max_bytes = kProbeOutputMaxBytes, .later_duplicate_wins = true});
  if (!parsed) return std::unexpected(parsed.error());
  const Json& doc = *parsed;
  // Stays null when no usable stream is found. side_of then gives 0 and the function returns, so
  // the later lookup of the frame rate works on an object.
  Json stream;
  if (doc.is_object()) {
    auto streams = doc.find("streams");
    if (streams != doc.end() && streams->is_array() && !streams->empty() && streams->front().is_object())
      stream = streams->front();
  }
  ProbeResult result;
  result.width = side_of(stream, "width");
  result.height = side_of(stream, "height");
  if (result.width == 0 || result.height == 0) return std::unexpected(std::string("No readable video stream"));
  // Bounded before anything is sized from it: a full frame grab is
  // width x height x 3 bytes.
  if (result.width > kMaxVideoSide || result.height > kMaxVideoSide || result.width * result.height > kMaxVideoPixels)
    return std::unexpected(fmt::format("Video is too large: {}x{}", result.width, result.height));

  std::optional<double> duration;
  if (doc.is_object()) {
    auto format = doc.find("format");
    if (format != doc.end() && format->is_object()) {
      auto d = format->find("duration");
      if (d != format->end() && d->is_string()) duration = parse_double(d->get<std::string>());
    }
  }
  // parse_double accepts "inf" and "nan", so a parsed value may still be no usable length.
  if (!duration || !std::isfinite(*duration) || !(*duration > 0))
    return std::unexpected(std::string("Video has no readable duration"));
  result.duration = *duration;

  // Stays in place unless a usable fraction is found: "30000/1001" gives about 29.97, while "0/0"
  // fails the denominator test and keeps the default.
  result.fps = kDefaultFrameRate;
  auto rate = stream.find("r_frame_rate");
  if (rate != stream.end() && rate->is_string()) {
    const std::string r = rate->get<std::string>();
    const auto slash = r.find('/');
    if (slash != std::string::npos) {
      const auto num = parse_double(std::string_view(r).substr(0, slash));
      const auto den = parse_double(std::string_view(r).substr(slash + 1));
      if (num && den && *den > 0) {
        const double q = *num / *den;
        if (std::isfinite(q) && q > 0) result.fps = q;
      }
    }
  }
  return result;
}

std::expected<ProbeResult, std::string> probe_video(const fs::path& source, const HelperLimits& limits,
                                                    std::stop_token cancel) {
  // Asks for the first video stream alone, which is why parse_probe_output looks just at the front
  // of the list.
  auto out = run_sidecar_capture("ffprobe",
                                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height,r_frame_rate:format=duration", "-of", "json", source.string()},
                                 limits.capture, cancel, kProbeOutputMaxBytes);
  if (!out) return std::unexpected(out.error());
  return parse_probe_output(*out);
}

std::vector<Sample> split_samples(std::string_view bytes) {
  std::vector<Sample> samples;
  // Each sample is a copy of its own; an incomplete one at the end is dropped.
  for (std::size_t at = 0; at + kSampleBytes <= bytes.size(); at += kSampleBytes)
    samples.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + kSampleBytes));
  return samples;
}

std::expected<std::vector<Sample>, std::string> sample_video_frames(const fs::path& source, const HelperLimits& limits,
                                                                    std::stop_token cancel) {
  // Passthrough hands on the decoded frames without repeating or dropping any to fit a rate. The
  // capture limit leaves room for one sample more than the 600 frames asked for.
  auto out =
      run_sidecar_capture("ffmpeg",
                          {"-v", "error", "-i", source.string(), "-map", "0:v:0", "-vf", "scale=64:64", "-fps_mode",
                           "passthrough", "-frames:v", "600", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                          limits.capture, cancel, 601 * kSampleBytes);
  if (!out) return std::unexpected(out.error());
  return split_samples(*out);
}

// Picks the first kept frame, the middle and the last frame, none of them before the trimmed
// start. For 10 s at 25 fps with 50 frames trimmed these are 2, 5 and 9.96 s; with 200 trimmed the
// first two are both 8 s. `fps` must be above 0.
PaletteTimes palette_sample_times(double duration, double fps, std::size_t trim) {
  PaletteTimes t;
  t.t0 = std::max(double(trim) / fps, 0.0);
  t.t1 = std::max(0.5 * duration, t.t0);
  t.t2 = std::max(duration - 1.0 / fps, t.t0);
  return t;
}

// 12 cores give 4 threads and 32 give 5. hardware_concurrency may report 0 when the count is
// unknown, which gives 1.
unsigned palette_grab_threads(unsigned cores) { return std::clamp(cores / 3, 1u, 5u); }

namespace {

// Each decoder thread holds frames of its own: by default FFmpeg starts one
// per core and a grab costs over 200 MiB, three at once more than the keying
// run that follows. A few threads each keep the three within that, and a
// decode's pixels do not depend on its thread count.
std::string grab_threads() { return std::to_string(palette_grab_threads(std::thread::hardware_concurrency())); }

std::expected<std::string, std::string> grab_rgb(const fs::path& source, std::vector<std::string> seek,
                                                 std::uint64_t frame_bytes, const HelperLimits& limits,
                                                 std::stop_token cancel) {
  // The thread count and the seek options must stand before "-i": FFmpeg applies options to the
  // file that follows them, and here they are meant for decoding the input.
  std::vector<std::string> args{"-v", "error", "-threads", grab_threads()};
  args.insert(args.end(), seek.begin(), seek.end());
  args.emplace_back("-i");
  args.push_back(source.string());
  for (const char* a : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}) args.emplace_back(a);
  return run_sidecar_capture("ffmpeg", args, limits.capture, cancel, std::size_t(frame_bytes) * 2);
}

}  // namespace

std::expected<std::string, std::string> grab_video_frame_rgb(const fs::path& source, double seconds,
                                                             std::uint64_t frame_bytes, const HelperLimits& limits,
                                                             std::stop_token cancel) {
  // Fixed notation with microseconds keeps an exponent out of the argument.
  return grab_rgb(source, {"-ss", fmt::format("{:.6f}", seconds)}, frame_bytes, limits, cancel);
}

std::expected<KeyPalette, std::string> build_key_palette_from(const FrameGrab& grab, std::uint64_t width,
                                                              std::uint64_t height, double duration, double fps,
                                                              std::size_t trim, std::optional<ScreenColor> hint) {
  const PaletteTimes times = palette_sample_times(duration, fps, trim);
  const std::uint64_t frame_bytes = width * height * 3;
  // Settled on the first frame and reused for the other two, so the candidates belong to one
  // screen colour.
  std::optional<ScreenColor> color;
  std::vector<KeyColor> candidates;
  const double at[3] = {times.t0, times.t1, times.t2};
  for (int k = 0; k < 3; ++k) {
    auto frame = grab(at[k], false);
    // A seek right before the end may find no frame to decode; the last sample is then taken
    // relative to the end of the file. Errors in the first two samples are not retried.
    if (k == 2 && (!frame || frame->empty())) frame = grab(0, true);
    if (!frame) return std::unexpected(frame.error());
    // Checked before the pixels are used, because the analysis is told the full width and height.
    // Extra bytes are tolerated.
    if (frame->size() < frame_bytes)
      return std::unexpected(std::string("Could not sample frames for the chroma-screen palette"));
    const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(frame->data()), frame->size());
    if (!color) {
      color = detect_screen_color(pixels, std::uint32_t(width), std::uint32_t(height), hint);
      if (!color) return std::unexpected(std::string(kNoScreenText));
    }
    const auto colors = estimate_key_color(pixels, std::uint32_t(width), std::uint32_t(height), *color);
    candidates.insert(candidates.end(), colors.begin(), colors.end());
  }
  // Merging brings the candidates of the three frames into one list, whose being empty counts as
  // no screen found.
  KeyPalette palette{*color, merge_key_palette(candidates)};
  if (palette.colors.empty()) return std::unexpected(std::string(kNoScreenText));
  return palette;
}

std::expected<KeyPalette, std::string> build_key_palette(const fs::path& source, std::uint64_t width,
                                                         std::uint64_t height, double duration, double fps,
                                                         std::size_t trim, std::optional<ScreenColor> hint,
                                                         const HelperLimits& limits, std::stop_token cancel) {
  const std::uint64_t frame_bytes = width * height * 3;
  auto grab_at = [&](double seconds) { return grab_video_frame_rgb(source, seconds, frame_bytes, limits, cancel); };
  // The middle and last frames are grabbed while the first one is: each grab
  // is a short FFmpeg run of its own, and they are used in order below.
  const PaletteTimes times = palette_sample_times(duration, fps, trim);
  // If the palette step returns early, the destructors of these futures wait for their FFmpeg
  // runs, so the references held by `grab_at` stay valid for as long as those runs use them.
  auto middle = std::async(std::launch::async, grab_at, times.t1);
  auto last = std::async(std::launch::async, grab_at, times.t2);
  int calls = 0;
  FrameGrab grab = [&](double seconds, bool at_end) -> std::expected<std::string, std::string> {
    // Starts 0.05 s before the end of the file. This retry does not advance `calls`.
    if (at_end) return grab_rgb(source, {"-sseof", "-0.05"}, frame_bytes, limits, cancel);
    // Relies on build_key_palette_from asking for first, middle and last in that order, once each:
    // a future's result can be fetched a single time. The times passed for the last two are not
    // used, as those runs were started with the same values above.
    switch (calls++) {
      case 0: return grab_at(seconds);
      case 1: return middle.get();
      default: return last.get();
    }
  };
  return build_key_palette_from(grab, width, height, duration, fps, trim, hint);
}

// A faster source loses frames first, so the costly per-pixel expressions run on fewer of them. A
// slower one is keyed first, so frames repeated to reach the rate are not keyed again.
RateStep rate_step_for(double source_fps) {
  return source_fps > kKeyedFrameRate ? RateStep::before_keying : RateStep::after_keying;
}

// Builds one filter chain: trim, crop, optional early rate change, keying, matte smoothing, then
// scaling. The order matters, since each filter works on what the one before it hands over.
std::string build_keying_graph(std::size_t trim, std::string_view action_key, const std::vector<KeyColor>& palette,
                               ScreenColor color, RateStep rate) {
  // Opacity by distance from one key colour: 0 up to 34, 1 from 82, and linear between, so a
  // distance of 58 gives 0.5.
  auto term = [](const KeyColor& c) {
    return fmt::format("clip((sqrt(pow(r(X,Y)-{},2)+pow(g(X,Y)-{},2)+pow(b(X,Y)-{},2))-34)/48,0,1)", c.r, c.g, c.b);
  };
  // With no palette the term is 1 and the screen-colour ramp alone decides. Otherwise the nested
  // min picks the nearest key colour.
  std::string palette_expr = palette.empty() ? std::string("1") : term(palette.front());
  for (std::size_t i = 1; i < palette.size(); ++i) palette_expr = "min(" + palette_expr + "," + term(palette[i]) + ")";
  const bool blue = color == ScreenColor::blue;
  // Opacity by how far the screen channel exceeds the larger of the other two: an excess of 52 or
  // more gives 0, 18 or less gives 1, and 35 gives 0.5.
  const std::string screen_expr =
      blue ? "clip((52-(b(X,Y)-max(r(X,Y),g(X,Y))))/34,0,1)" : "clip((52-(g(X,Y)-max(r(X,Y),b(X,Y))))/34,0,1)";
  std::string chain;
  // setpts restarts the timestamps at zero after the cut, in line with expected_output_us, which
  // takes the trim off the total.
  if (trim > 0) chain += fmt::format("trim=start_frame={},setpts=PTS-STARTPTS,", trim);
  // Cuts the largest centred square. The quotes keep the commas inside min() from being read as
  // the start of the next filter.
  if (action_key != "sleep_loop") chain += "crop=w='min(iw,ih)':h='min(iw,ih)',";
  // Straight after the decoder, fps can write one frame more at the end than
  // after the alpha merge: the two end the stream at different times.
  // interleave passes the frames untouched and ends the stream as the merge
  // does, so both orders write the same frames.
  const bool rate_first = rate == RateStep::before_keying;
  if (rate_first) chain += "interleave=nb_inputs=1,fps=8,";
  // The smaller of the two ramps wins, so a pixel becomes transparent as soon as either one calls
  // it screen.
  chain += "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*min(" + palette_expr + "," + screen_expr + ")',";
  if (blue) chain += "despill=type=blue:mix=0.42:expand=0.12:blue=-1:alpha=0,";
  // The alpha channel is blurred on a branch of its own and merged back, which softens the edge
  // while the colours stay sharp.
  chain += "split[rgb][alpha];[alpha]alphaextract,gblur=sigma=1.2[matte];[rgb][matte]alphamerge,format=bgra[vout]";
  // Frees the name [vout] for the end of the scaling step that is appended next. The replacement
  // does not contain the searched label, so the loop ends.
  for (std::size_t at = chain.find("[vout]"); at != std::string::npos; at = chain.find("[vout]", at))
    chain.replace(at, 6, "[keyed]");
  // fps was already applied when the rate comes first; a second one here would be redundant.
  chain += rate_first ? ";[keyed]" : ";[keyed]fps=8,";
  // Fits the frame into 512 x 512 without enlarging it: 1920 x 1080 becomes 512 x 288, and 300 x
  // 200 stays.
  chain +=
      "scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease:flags=lanczos,"
      "format=rgba[vout]";
  return chain;
}

void add_keying_arguments(platform::ChildCommand& command, const std::string& source, const std::string& graph,
                          const fs::path& frame_folder) {
  // "-nostdin" keeps FFmpeg from reading the terminal and "-n" from overwriting frames. "-progress
  // pipe:1" writes key=value lines to standard output, where read_ffmpeg_progress picks them up.
  for (const char* a : {"-nostdin", "-v", "error", "-n", "-progress", "pipe:1", "-nostats", "-i"})
    command.args.emplace_back(a);
  command.args.push_back(source);
  command.args.emplace_back("-filter_complex");
  command.args.push_back(graph);
  // Numbering starts at 0 to agree with png_frame_name, which names frame 0 "0000.png".
  for (const char* a : {"-map", "[vout]", "-an", "-c:v", "png", "-pix_fmt", "rgba", "-start_number", "0"})
    command.args.emplace_back(a);
  command.args.push_back((frame_folder / "%04d.png").string());
}

std::optional<std::uint64_t> parse_progress_line(std::string_view line) {
  static constexpr std::string_view kKey = "out_time_us=";
  if (line.size() < kKey.size() || !line.starts_with(kKey)) return std::nullopt;
  // Other lines, a negative time and text such as "N/A" all give no value, so the caller can pass
  // in each line as it comes. "out_time_us=1500000" gives 1500000.
  std::string_view value = trim(line.substr(kKey.size()));
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.front() == '+' || value.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return v;
}

std::expected<std::vector<std::string>, std::string> list_frame_pngs(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Four digits and ".png" make eight characters; this also leaves out the log in the same
    // folder. The order of a directory listing is unspecified, so the caller sorts.
    if (name.size() != 8 || !name.ends_with(".png") || !is_valid_utf8(name)) continue;
    if (std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) names.push_back(name);
  }
  return names;
}

std::uint64_t expected_output_us(double duration, std::size_t trim, double fps) {
  const double trim_seconds = fps > 0 ? double(trim) / fps : 0.0;
  // At least 1, because the result divides the progress times. 10 s with 50 frames trimmed at 25
  // fps gives 8000000.
  const double us = std::max((duration - trim_seconds) * 1'000'000.0, 1.0);
  // The literal is 2 to the power of 64. Converting a double that large to a 64-bit integer is
  // undefined, so it is capped first.
  return us >= 18446744073709551616.0 ? UINT64_MAX : std::uint64_t(us);
}

// The zero padding makes text order match frame order up to 9999, which the sorting in
// run_keying_encode relies on.
std::string png_frame_name(std::size_t index) { return fmt::format("{:04}.png", index); }

namespace {

// Progress values from the reader thread to the job's thread.
struct ProgressChannel {
  // Guards `values`: the reader appends to it, and the job's thread swaps the whole queue out.
  std::mutex mutex;
  std::deque<std::uint64_t> values;
};

// Owns `fd` and closes it at the end. It runs until the pipe closes, a read fails or a line is not
// valid UTF-8.
void read_ffmpeg_progress(int fd, ProgressChannel& channel) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read; nothing was lost, so it is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, std::size_t(got));
    // A read may end in the middle of a line. Complete lines are handled here and the rest waits
    // in `pending` for the next read.
    std::size_t start = 0;
    bool broken = false;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!is_valid_utf8(line)) {
        broken = true;
        break;
      }
      if (auto v = parse_progress_line(line)) {
        // The lock is held for the append alone, so the job's thread hardly waits.
        std::lock_guard lock(channel.mutex);
        channel.values.push_back(*v);
      }
    }
    if (broken) break;
    // Done after the loop because the line views point into `pending`.
    pending.erase(0, start);
    // A line never grows without bound.
    if (pending.size() > 65536) pending.clear();
  }
  ::close(fd);
}

// FFmpeg's error output, kept in memory for the failure text while it is
// copied to the log: on a full disk the log is where nothing arrives.
struct ErrorOutput {
  std::string head;  // 2400 characters are at most 9600 bytes, plus a few to find the last whole one
  // Set once output no longer fits into `head`, which means the kept text may end inside a
  // character.
  bool more = false;
};

// Owns `fd`. Reading goes on after the excerpt is full or the log has failed, since FFmpeg would
// block on a full pipe if nobody drained it.
void read_error_output(int fd, const fs::path& log, ErrorOutput& out) {
  const std::size_t keep = kErrorExcerptChars * 4 + 4;
  // The file is not created here; run_keying_encode has done that. If it cannot be opened, the
  // excerpt is still collected.
  int log_fd = ::open(log.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::string_view piece(buffer, std::size_t(got));
    // Bytes still free in the excerpt; the min keeps the subtraction from wrapping. At 0 nothing
    // is appended and `more` is set.
    const std::size_t room = keep - std::min(keep, out.head.size());
    out.head.append(piece.substr(0, room));
    if (piece.size() > room) out.more = true;
    // write may take fewer bytes than offered, so the rest is offered again.
    for (std::size_t done = 0; log_fd >= 0 && done < piece.size();) {
      const ssize_t n = ::write(log_fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(log_fd);  // the log stops; the excerpt does not
        log_fd = -1;
        break;
      }
      done += std::size_t(n);
    }
  }
  if (log_fd >= 0) ::close(log_fd);
  ::close(fd);
}

std::string error_excerpt_of(const ErrorOutput& out) {
  // With `more` set the head is filled to its limit, so the subtraction cannot wrap. The four
  // spare bytes give utf8_prefix a byte after the cut to look at, from which it steps back to a
  // character boundary.
  const std::string_view text = out.more ? utf8_prefix(out.head, out.head.size() - 4) : std::string_view(out.head);
  // first_chars needs valid text; an excerpt that is not valid UTF-8 is left empty.
  if (!is_valid_utf8(text)) return {};
  return std::string(first_chars(text, kErrorExcerptChars));
}

}  // namespace

// Runs one encode to its end and returns the frame names in order. `watch` may take finished
// frames out of the folder meanwhile and returns how many it has taken in total.
std::expected<std::vector<std::string>, std::string> run_keying_encode(const KeyingEncode& run,
                                                                       const ProgressTarget& target,
                                                                       const HelperLimits& limits,
                                                                       const FrameWatch& watch) {
  const fs::path log = run.frame_folder / "encoding.log";
  {
    // Creates or empties the log before FFmpeg starts, so a folder that cannot be written to is
    // reported without starting a process.
    std::FILE* file = std::fopen(log.c_str(), "wb");
    if (!file) return std::unexpected(std::string(std::strerror(errno)));
    std::fclose(file);
  }
  const std::uint64_t total_us = expected_output_us(run.duration, run.trim, run.fps);
  report_stage_progress(target, run.estimate, 0);

  platform::ChildCommand command = new_ffmpeg_command();
  add_keying_arguments(command, run.source, run.graph, run.frame_folder);
  auto started = platform::ChildProcess::start(command);
  if (!started) return std::unexpected("Cannot run FFmpeg: " + started.error());
  platform::ChildProcess child = std::move(*started);
  // From here the two descriptors belong to this function until a reader thread takes them over,
  // so each early return closes those not yet handed on.
  const int progress_fd = child.take_stdout();
  if (progress_fd < 0) return std::unexpected(std::string("Cannot read FFmpeg progress"));
  const int error_fd = child.take_stderr();
  if (error_fd < 0) {
    ::close(progress_fd);
    return std::unexpected(std::string("Cannot read FFmpeg progress"));
  }

  ProgressChannel channel;
  ErrorOutput errors;
  std::thread reader;
  std::thread error_reader;
  try {
    // The thread writes to `errors`, which must not be read before this thread is joined.
    error_reader = std::thread(read_error_output, error_fd, log, std::ref(errors));
  } catch (const std::system_error& e) {
    ::close(progress_fd);
    ::close(error_fd);
    return std::unexpected("Cannot read FFmpeg progress: " + std::string(e.what()));
  }
  // The readers end when FFmpeg's output does: after its exit or its kill.
  struct Join {
    // Declared after the channel, the error text and the threads, so it is destroyed before them
    // and the readers do not outlive what they write to. It stands before the second thread
    // starts, so a failure there still ends the first.
    std::thread& t;
    std::thread& errors;
    platform::ChildProcess& child;
    ~Join() {
      // The kill must come before the joins: the readers wait on pipes that a running FFmpeg holds
      // open.
      child.kill();
      if (t.joinable()) t.join();
      if (errors.joinable()) errors.join();
    }
  } join{reader, error_reader, child};
  try {
    reader = std::thread(read_ffmpeg_progress, progress_fd, std::ref(channel));
  } catch (const std::system_error& e) {
    ::close(progress_fd);
    // `error_fd` is not closed here, as the running error reader owns it.
    return std::unexpected("Cannot read FFmpeg progress: " + std::string(e.what()));
  }

  const auto start = std::chrono::steady_clock::now();
  std::size_t taken = 0;
  int exit_code = 0;
  for (;;) {
    std::deque<std::uint64_t> values;
    {
      std::lock_guard lock(channel.mutex);
      // Swapping takes all waiting values at once, so the reports below run without the lock.
      values.swap(channel.values);
    }
    for (std::uint64_t v : values) report_stage_progress(target, run.estimate, double(v) / double(total_us));
    if (watch) taken = watch();
    // The exit is looked at in a round without new progress, so values already queued are reported
    // first.
    if (values.empty()) {
      auto exited = child.try_wait();
      if (!exited) {
        child.kill();
        return std::unexpected(std::string("WebP conversion timed out"));
      }
      // try_wait has three outcomes: an error, an empty value while FFmpeg still runs, and the
      // exit code.
      if (*exited) {
        exit_code = **exited;
        break;
      }
    }
    if (target.cancelled()) {
      child.kill();
      return std::unexpected(std::string(kCancelledText));
    }
    // Measured on the steady clock, so a change of the system time does not shift the limit.
    if (std::chrono::steady_clock::now() - start >= limits.encode) {
      child.kill();
      return std::unexpected(std::string("WebP conversion timed out"));
    }
    // Sets the pace of the loop: cancellation and timeout are noticed after about 100 ms, plus the
    // time the callbacks take.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (exit_code != 0) {
    // Joining also makes the other thread's writes to `errors` visible here. The Join destructor
    // then finds this thread no longer joinable and skips it.
    error_reader.join();  // FFmpeg has ended: its error output is complete
    return std::unexpected("WebP conversion failed: " + error_excerpt_of(errors));
  }
  report_stage_progress(target, run.estimate, 1);
  // Frames finished since the last round are offered once more, and the final count is needed for
  // the names below.
  if (watch) taken = watch();

  auto listed = list_frame_pngs(run.frame_folder);
  if (!listed) return std::unexpected(listed.error());
  std::sort(listed->begin(), listed->end());
  // Frames already taken were removed from the folder; they come first.
  std::vector<std::string> names;
  names.reserve(taken + listed->size());
  for (std::size_t k = 0; k < taken; ++k) names.push_back(png_frame_name(k));
  // With 3 frames taken, 0000 to 0002 come from the count and the listing adds 0003.png onwards. A
  // taken frame still present in the folder is thus not named twice.
  const std::string first_left = png_frame_name(taken);
  for (std::string& name : *listed)
    if (name >= first_left) names.push_back(std::move(name));
  if (names.empty()) return std::unexpected(std::string("Conversion produced no frames"));
  return names;
}

}  // namespace quillow::green_screen
