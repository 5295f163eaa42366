// Keying throughput, CPU and peak memory of the media job, beside the plain
// FFmpeg run of the same keying graph on the same clip, each in both orders
// of the graph (8 frames a second taken before or after the keying).
//   quillow_media_bench video CLIP.mp4 [ROUNDS]   both orders, job and plain FFmpeg, alternating
//   quillow_media_bench road CLIP.mp4             the job's video road only, as the program runs it
//   quillow_media_bench strip STRIP.png C R
// Each measured run happens in a process of its own. Its memory is the peak
// of the proportional set sizes (PSS) summed over that process and every
// FFmpeg it starts, sampled every 10 ms; CPU is user + system time of all.
#include <core/file_read.h>
#include <green_screen/pipeline.h>
#include <media_processing/image_codec.h>
#include <media_processing/strip_processor.h>
#include <media_processing/video_road.h>

#include <platform/child_process.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillow;
using Clock = std::chrono::steady_clock;

namespace {

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_tree_mib = 0;
  std::size_t frames = 0;
  std::string error;
};

// The process and all its descendants, through every thread's child list
// (the job starts FFmpeg from several threads).
void add_tree(pid_t pid, std::vector<pid_t>& out) {
  out.push_back(pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) add_tree(child, out);
  }
}

// Proportional sizes, so that the libraries the FFmpeg runs share count once.
double tree_pss_mib(pid_t root) {
  std::vector<pid_t> pids;
  add_tree(root, pids);
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) {
        kib += std::stod(line.substr(4));
        break;
      }
    }
  }
  return kib / 1024.0;
}

// Runs `work` in a forked child that reports its frame count through a pipe;
// the parent samples the child's process tree meanwhile.
Measure in_child(const std::function<std::expected<std::size_t, std::string>()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {.error = "pipe"};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto frames = work();
    const std::string line = frames ? fmt::format("{}\n", *frames) : fmt::format("0 {}\n", frames.error());
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  int status = 0;
  rusage usage{};
  for (;;) {
    m.peak_tree_mib = std::max(m.peak_tree_mib, tree_pss_mib(pid));
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The child's own time and that of every FFmpeg it waited for.
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  m.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
  close(fds[0]);
  char error[2048] = {0};
  std::sscanf(text.c_str(), "%zu %2047[^\n]", &m.frames, error);
  m.error = error;
  if (text.empty()) m.error = "no report";
  return m;
}

void print(const std::string& what, const Measure& m) {
  if (!m.error.empty()) {
    fmt::print("{:<36} failed: {}\n", what, m.error);
    return;
  }
  fmt::print("{:<36} {:7.2f} s wall  {:7.2f} s CPU  {:5} frames  peak {:7.1f} MiB\n", what, m.seconds, m.cpu_seconds,
             m.frames, m.peak_tree_mib);
}

const char* order_name(green_screen::RateStep rate) {
  return rate == green_screen::RateStep::before_keying ? "rate first" : "keyed first";
}

Measure run_road(const fs::path& clip, const fs::path& out, std::optional<green_screen::RateStep> rate) {
  std::error_code ec;
  fs::remove_all(out, ec);
  return in_child([&]() -> std::expected<std::size_t, std::string> {
    green_screen::ProgressTarget target;
    auto frames = media_processing::run_video_road({clip, out, "wave", std::nullopt, {}, rate}, target);
    if (!frames) return std::unexpected(frames.error());
    return frames->frames.size();
  });
}

struct PlainGraph {
  std::size_t trim = 0;
  green_screen::KeyPalette palette;
};

// What the job decides before keying, for the plain runs.
std::expected<PlainGraph, std::string> decide(const fs::path& clip) {
  green_screen::HelperLimits limits;
  auto probe = green_screen::probe_video(clip, limits);
  if (!probe) return std::unexpected(probe.error());
  auto samples = green_screen::sample_video_frames(clip, limits);
  if (!samples) return std::unexpected(samples.error());
  const auto color =
      samples->empty() ? std::nullopt : green_screen::detect_screen_color(samples->back(), 64, 64, std::nullopt);
  const std::size_t trim =
      green_screen::settle_trim(*samples, color.value_or(green_screen::ScreenColor::blue), probe->fps);
  auto palette = green_screen::build_key_palette(clip, probe->width, probe->height, probe->duration, probe->fps, trim,
                                                 std::nullopt, limits);
  if (!palette) return std::unexpected(palette.error());
  return PlainGraph{trim, *palette};
}

// The plain FFmpeg run of the graph the job builds for this clip, with the
// same arguments, writing PNGs.
Measure run_plain_graph(const fs::path& clip, const fs::path& out, const PlainGraph& plain,
                        green_screen::RateStep rate) {
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  platform::ChildCommand command = green_screen::new_ffmpeg_command();
  green_screen::add_keying_arguments(
      command, clip.string(),
      green_screen::build_keying_graph(plain.trim, "wave", plain.palette.colors, plain.palette.color, rate), out);
  command.stderr_file = out / "encoding.log";
  return in_child([&]() -> std::expected<std::size_t, std::string> {
    auto child = platform::ChildProcess::start(command);
    if (!child) return std::unexpected(child.error());
    char buffer[4096];
    while (read(child->stdout_fd(), buffer, sizeof buffer) > 0) {
    }
    auto code = child->wait();
    if (!code || *code != 0) return std::unexpected(std::string("ffmpeg failed"));
    auto names = green_screen::list_frame_pngs(out);
    return names ? names->size() : 0;
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void compare_orders(const fs::path& clip, const fs::path& work, int rounds) {
  using green_screen::RateStep;
  auto plain = decide(clip);
  if (!plain) {
    fmt::print("cannot decide the graph: {}\n", plain.error());
    return;
  }
  struct Variant {
    std::string name;
    std::function<Measure()> run;
    std::vector<Measure> runs;
  };
  std::vector<Variant> variants;
  for (RateStep rate : {RateStep::after_keying, RateStep::before_keying}) {
    variants.push_back(
        {fmt::format("job, {}", order_name(rate)), [=] { return run_road(clip, work / "road", rate); }, {}});
    variants.push_back({fmt::format("plain ffmpeg, {}", order_name(rate)),
                        [=, &plain] { return run_plain_graph(clip, work / "plain", *plain, rate); },
                        {}});
  }
  // Rounds alternate the variants so that each sees the same load of the
  // machine; the medians come last.
  for (int round = 1; round <= rounds; ++round) {
    fmt::print("-- round {} of {}\n", round, rounds);
    for (Variant& v : variants) {
      v.runs.push_back(v.run());
      print(v.name, v.runs.back());
    }
  }
  auto med = [](const Variant& v, double Measure::*field) {
    std::vector<double> values;
    for (const Measure& m : v.runs) values.push_back(m.*field);
    return median(values);
  };
  fmt::print("-- medians; ratio = keyed first / rate first (wall, CPU, peak)\n");
  for (const Variant& v : variants)
    fmt::print("{:<36} {:7.2f} s wall  {:7.2f} s CPU  peak {:7.1f} MiB\n", v.name, med(v, &Measure::seconds),
               med(v, &Measure::cpu_seconds), med(v, &Measure::peak_tree_mib));
  for (std::size_t k = 0; k < 2; ++k) {
    const Variant& old_order = variants[k];
    const Variant& new_order = variants[k + 2];
    auto ratio = [&](double Measure::*field) {
      const double n = med(new_order, field);
      return n > 0 ? med(old_order, field) / n : 0.0;
    };
    fmt::print("{:<36} {:5.2f}x wall  {:5.2f}x CPU  {:5.2f}x peak\n", k == 0 ? "job" : "plain ffmpeg",
               ratio(&Measure::seconds), ratio(&Measure::cpu_seconds), ratio(&Measure::peak_tree_mib));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s video|road CLIP.mp4 [ROUNDS] | strip STRIP.png COLUMNS ROWS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path input = argv[2];
  const fs::path work = fs::temp_directory_path() / fmt::format("quillow-media-bench-{}", getpid());
  if (mode == "video") {
    compare_orders(input, work, argc > 3 ? std::atoi(argv[3]) : 2);
  } else if (mode == "road") {
    print(fmt::format("job video road ({})", input.filename().string()), run_road(input, work / "road", std::nullopt));
  } else if (mode == "strip" && argc >= 5) {
    const auto columns = std::uint32_t(std::stoul(argv[3])), rows = std::uint32_t(std::stoul(argv[4]));
    print("job strip road", in_child([&]() -> std::expected<std::size_t, std::string> {
            auto text = read_whole_file(input);
            if (!text) return std::unexpected(text.error());
            green_screen::ProgressTarget target;
            auto frames = media_processing::convert_strip(byte_span(*text), {columns, rows, columns * rows, 8},
                                                          std::nullopt, work / "strip", target);
            if (!frames) return std::unexpected(frames.error());
            return frames->frames.size();
          }));
    print("plain decode of the strip", in_child([&]() -> std::expected<std::size_t, std::string> {
            auto text = read_whole_file(input);
            if (!text) return std::unexpected(text.error());
            auto strip = media_processing::load_strip_png(byte_span(*text));
            if (!strip) return std::unexpected(strip.error());
            return std::size_t(columns * rows);
          }));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
