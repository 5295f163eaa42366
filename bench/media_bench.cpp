// Keying throughput and peak memory of the media job, beside the plain
// FFmpeg run of the same keying graph on the same clip.
//   quillow_media_bench video CLIP.mp4     the job's video road, then the plain graph
//   quillow_media_bench road CLIP.mp4      the job's video road only
//   quillow_media_bench strip STRIP.png C R
// Each measured run happens in a process of its own, so its peak resident
// size is its own.
#include <green_screen/pipeline.h>
#include <media_processing/image_codec.h>
#include <media_processing/strip_processor.h>
#include <media_processing/video_road.h>

#include <platform/child_process.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillow;
using Clock = std::chrono::steady_clock;

namespace {

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  std::size_t frames = 0;
  std::string error;
};

// Runs `work` in a forked child; the child reports its time, frame count and
// its own peak resident size through a pipe.
Measure in_child(const std::function<std::expected<std::size_t, std::string>()>& work, int who = RUSAGE_SELF) {
  int fds[2];
  if (pipe(fds) != 0) return {0, 0, 0, "pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto start = Clock::now();
    auto frames = work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage self{};
    getrusage(who, &self);
    const std::string line = frames ? fmt::format("{} {} {}\n", seconds, self.ru_maxrss, *frames)
                                    : fmt::format("{} {} 0 {}\n", seconds, self.ru_maxrss, frames.error());
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  Measure m;
  char error[2048] = {0};
  std::sscanf(text.c_str(), "%lf %ld %zu %2047[^\n]", &m.seconds, &m.peak_kib, &m.frames, error);
  m.error = error;
  return m;
}

void print(const char* what, const Measure& m) {
  if (!m.error.empty()) {
    fmt::print("{:<34} failed: {}\n", what, m.error);
    return;
  }
  fmt::print("{:<34} {:8.2f} s  {:6} frames  {:7.2f} frames/s  peak {:7.1f} MiB\n", what, m.seconds, m.frames,
             m.seconds > 0 ? double(m.frames) / m.seconds : 0.0, double(m.peak_kib) / 1024.0);
}

Measure run_road(const fs::path& clip, const fs::path& out) {
  return in_child([&]() -> std::expected<std::size_t, std::string> {
    green_screen::ProgressTarget target;
    auto frames = media_processing::run_video_road({clip, out, "wave", std::nullopt, {}}, target);
    if (!frames) return std::unexpected(frames.error());
    return frames->frames.size();
  });
}

// The plain FFmpeg run of the graph the job builds for this clip, with the
// same arguments, writing PNGs. Its peak is FFmpeg's own.
Measure run_plain_graph(const fs::path& clip, const fs::path& out) {
  green_screen::HelperLimits limits;
  auto probe = green_screen::probe_video(clip, limits);
  if (!probe) return {0, 0, 0, probe.error()};
  auto samples = green_screen::sample_video_frames(clip, limits);
  if (!samples) return {0, 0, 0, samples.error()};
  const auto color = samples->empty() ? std::nullopt
                                      : green_screen::detect_screen_color(samples->back(), 64, 64, std::nullopt);
  const std::size_t trim = green_screen::settle_trim(*samples, color.value_or(green_screen::ScreenColor::blue), probe->fps);
  auto palette = green_screen::build_key_palette(clip, probe->width, probe->height, probe->duration, probe->fps, trim,
                                                 std::nullopt, limits);
  if (!palette) return {0, 0, 0, palette.error()};
  fs::create_directories(out);
  platform::ChildCommand command = green_screen::new_ffmpeg_command();
  green_screen::add_keying_arguments(command, clip.string(),
                                     green_screen::build_keying_graph(trim, "wave", palette->colors, palette->color), out);
  command.stderr_file = out / "encoding.log";
  return in_child(
      [&]() -> std::expected<std::size_t, std::string> {
        auto child = platform::ChildProcess::start(command);
        if (!child) return std::unexpected(child.error());
        char buffer[4096];
        while (read(child->stdout_fd(), buffer, sizeof buffer) > 0) {
        }
        auto code = child->wait();
        if (!code || *code != 0) return std::unexpected(std::string("ffmpeg failed"));
        auto names = green_screen::list_frame_pngs(out);
        return names ? names->size() : 0;
      },
      RUSAGE_CHILDREN);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s video|road CLIP.mp4 | strip STRIP.png COLUMNS ROWS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path input = argv[2];
  const fs::path work = fs::temp_directory_path() / fmt::format("quillow-media-bench-{}", getpid());
  if (mode == "video" || mode == "road") {
    print(fmt::format("job video road ({})", input.filename().string()).c_str(), run_road(input, work / "road"));
    if (mode == "video") print("plain ffmpeg keying graph", run_plain_graph(input, work / "plain"));
  } else if (mode == "strip" && argc >= 5) {
    const auto columns = std::uint32_t(std::stoul(argv[3])), rows = std::uint32_t(std::stoul(argv[4]));
    print("job strip road", in_child([&]() -> std::expected<std::size_t, std::string> {
            auto bytes = media_processing::read_file_bytes(input);
            if (!bytes) return std::unexpected(bytes.error());
            green_screen::ProgressTarget target;
            auto frames = media_processing::convert_strip(*bytes, {columns, rows, columns * rows, 8}, std::nullopt,
                                                          work / "strip", target);
            if (!frames) return std::unexpected(frames.error());
            return frames->frames.size();
          }));
    print("plain decode of the strip", in_child([&]() -> std::expected<std::size_t, std::string> {
            auto bytes = media_processing::read_file_bytes(input);
            if (!bytes) return std::unexpected(bytes.error());
            auto strip = media_processing::load_strip_png(*bytes);
            if (!strip) return std::unexpected(strip.error());
            return std::size_t(columns * rows);
          }));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
