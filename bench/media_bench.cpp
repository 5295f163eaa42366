// Keying throughput, CPU and peak memory of the media job, beside the plain
// FFmpeg run of the same keying graph on the same clip, each in both orders
// of the graph (8 frames a second taken before or after the keying).
//   quillow_media_bench video CLIP.mp4 [ROUNDS] [both|rate-first|keyed-first]
//                                                 job and plain FFmpeg, alternating, with the
//                                                 job's stages and its helper runs alone
//   quillow_media_bench road CLIP.mp4             the job's video road only, as the program runs it
//   quillow_media_bench strip STRIP.png C R
// Each measured run happens in a process of its own. Its memory is the peak
// of the proportional set sizes (PSS) summed over that process and every
// FFmpeg it starts, sampled every 10 ms; CPU is user + system time of all.
// The job's stages end at its progress reports: the probe (with the 64x64
// scan started beside it) at "sampling", the rest of the scan and the palette
// grabs at the first "encoding", the keying run at the last one; the frames
// still being cleaned and written after FFmpeg come last. Each stage's peak
// is the highest sample within it, its CPU what the samples grew by.
#include <core/file_read.h>
#include <green_screen/pipeline.h>
#include <media_processing/image_codec.h>
#include <media_processing/strip_processor.h>
#include <media_processing/video_road.h>

#include <platform/child_process.h>

#include "process_cpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillow;
using Clock = std::chrono::steady_clock;

namespace {

// What a measured child reports: its frame count and the steady-clock
// seconds at which its stages ended.
struct Done {
  std::size_t frames = 0;
  std::vector<double> marks;
};
using Work = std::function<std::expected<Done, std::string>()>;

double clock_seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

struct Stage {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_mib = 0;
};

struct Measure {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_tree_mib = 0;
  std::size_t frames = 0;
  std::vector<Stage> stages;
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

struct TreeSample {
  double pss_mib = 0;
  double cpu_seconds = 0;  // of the live processes and of the children they have waited for
};

// Proportional sizes, so that the libraries the FFmpeg runs share count once.
TreeSample sample_tree(pid_t root) {
  std::vector<pid_t> pids;
  add_tree(root, pids);
  TreeSample sample;
  for (pid_t pid : pids) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) {
        sample.pss_mib += std::stod(line.substr(4)) / 1024.0;
        break;
      }
    }
  }
  static const double tick = double(sysconf(_SC_CLK_TCK));
  for (const auto& [pid, ticks] : bench::cpu_ticks_by_process(pids, true)) sample.cpu_seconds += ticks / tick;
  return sample;
}

// Runs `work` in a forked child that reports its frame count and stage marks
// through a pipe; the parent samples the child's process tree meanwhile.
Measure in_child(const Work& work) {
  int fds[2];
  if (pipe(fds) != 0) return {.error = "pipe"};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto done = work();
    std::string line = done ? fmt::format("ok {}", done->frames) : "error " + done.error();
    if (done)
      for (double mark : done->marks) line += fmt::format(" {:.6f}", mark - clock_seconds(start));
    line += "\n";
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  int status = 0;
  rusage usage{};
  std::vector<std::pair<double, TreeSample>> samples;  // seconds from the start
  for (;;) {
    // Timed as the sampling starts: a helper reaped before a stage's end mark
    // is then never counted in the next stage.
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    const TreeSample sample = sample_tree(pid);
    samples.emplace_back(at, sample);
    m.peak_tree_mib = std::max(m.peak_tree_mib, sample.pss_mib);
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
  if (text.rfind("ok ", 0) != 0) {
    m.error = text.empty() ? "no report" : text.substr(text.rfind("error ", 0) == 0 ? 6 : 0);
    if (!m.error.empty() && m.error.back() == '\n') m.error.pop_back();
    return m;
  }
  std::istringstream in(text.substr(3));
  in >> m.frames;
  std::vector<double> ends;
  for (double mark; in >> mark;) ends.push_back(mark);
  ends.push_back(m.seconds);
  // A stage's CPU is the growth of the sampled total over it; the last
  // stage ends with the child's own total.
  double from = 0, cpu_from = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const double to = ends[k];
    double cpu_to = cpu_from;
    Stage stage{std::max(to - from, 0.0), 0, 0};
    for (const auto& [t, sample] : samples) {
      if (t >= from && t <= to) stage.peak_mib = std::max(stage.peak_mib, sample.pss_mib);
      if (t <= to) cpu_to = std::max(cpu_to, sample.cpu_seconds);
    }
    if (k + 1 == ends.size()) cpu_to = std::max(cpu_to, m.cpu_seconds);
    stage.cpu_seconds = cpu_to - cpu_from;
    m.stages.push_back(stage);
    from = to;
    cpu_from = cpu_to;
  }
  return m;
}

// The job's stages, in the order of their ends.
constexpr const char* kJobStages[] = {"probe, scan beside it", "rest of scan, palette", "keying run",
                                      "frames after FFmpeg"};

void print(const std::string& what, const Measure& m) {
  if (!m.error.empty()) {
    fmt::print("{:<36} failed: {}\n", what, m.error);
    return;
  }
  fmt::print("{:<36} {:7.2f} s wall  {:7.2f} s CPU  {:5} frames  peak {:7.1f} MiB\n", what, m.seconds, m.cpu_seconds,
             m.frames, m.peak_tree_mib);
  if (m.stages.size() != std::size(kJobStages)) return;
  for (std::size_t k = 0; k < m.stages.size(); ++k)
    fmt::print("  {:<34} {:7.2f} s wall  {:7.2f} s CPU                peak {:7.1f} MiB\n", kJobStages[k],
               m.stages[k].seconds, m.stages[k].cpu_seconds, m.stages[k].peak_mib);
}

const char* order_name(green_screen::RateStep rate) {
  return rate == green_screen::RateStep::before_keying ? "rate first" : "keyed first";
}

Measure run_road(const fs::path& clip, const fs::path& out, std::optional<green_screen::RateStep> rate) {
  std::error_code ec;
  fs::remove_all(out, ec);
  return in_child([&]() -> std::expected<Done, std::string> {
    // Probe done, keying started, keying done. The road reports from its
    // own thread only.
    double marks[3] = {0, 0, 0};
    green_screen::ProgressTarget target;
    target.report = [&](std::string_view stage, std::optional<std::uint64_t>, std::optional<std::uint64_t>, bool) {
      const double now = clock_seconds(Clock::now());
      if (stage == "sampling" && marks[0] == 0) marks[0] = now;
      if (stage == "encoding") {
        if (marks[1] == 0) marks[1] = now;
        marks[2] = now;
      }
    };
    auto frames = media_processing::run_video_road({clip, out, "wave", std::nullopt, {}, rate}, target);
    if (!frames) return std::unexpected(frames.error());
    return Done{frames->frames.size(), {marks[0], marks[1], marks[2]}};
  });
}

struct PlainGraph {
  green_screen::ProbeResult probe;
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
  return PlainGraph{*probe, trim, *palette};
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
  return in_child([&]() -> std::expected<Done, std::string> {
    auto child = platform::ChildProcess::start(command);
    if (!child) return std::unexpected(child.error());
    char buffer[4096];
    while (read(child->stdout_fd(), buffer, sizeof buffer) > 0) {
    }
    auto code = child->wait();
    if (!code || *code != 0) return std::unexpected(std::string("ffmpeg failed"));
    auto names = green_screen::list_frame_pngs(out);
    return Done{names ? names->size() : 0, {}};
  });
}

// The helper runs of the job before its keying, each alone as the job makes
// it (frames: samples, or palette colours).
Measure run_probe(const fs::path& clip) {
  return in_child([&]() -> std::expected<Done, std::string> {
    auto probe = green_screen::probe_video(clip, {});
    if (!probe) return std::unexpected(probe.error());
    return Done{};
  });
}

Measure run_scan(const fs::path& clip) {
  return in_child([&]() -> std::expected<Done, std::string> {
    auto samples = green_screen::sample_video_frames(clip, {});
    if (!samples) return std::unexpected(samples.error());
    return Done{samples->size(), {}};
  });
}

Measure run_palette(const fs::path& clip, const PlainGraph& plain) {
  return in_child([&]() -> std::expected<Done, std::string> {
    const auto& p = plain.probe;
    auto palette =
        green_screen::build_key_palette(clip, p.width, p.height, p.duration, p.fps, plain.trim, std::nullopt, {});
    if (!palette) return std::unexpected(palette.error());
    return Done{palette->colors.size(), {}};
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void compare_orders(const fs::path& clip, const fs::path& work, int rounds, std::string_view orders) {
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
  variants.push_back({"probe alone", [=] { return run_probe(clip); }, {}});
  variants.push_back({"64x64 scan alone", [=] { return run_scan(clip); }, {}});
  variants.push_back({"palette grabs alone", [=, &plain] { return run_palette(clip, *plain); }, {}});
  std::vector<RateStep> rates;
  if (orders != "rate-first") rates.push_back(RateStep::after_keying);
  if (orders != "keyed-first") rates.push_back(RateStep::before_keying);
  for (RateStep rate : rates) {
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
  auto med = [](const Variant& v, auto&& field) {
    std::vector<double> values;
    for (const Measure& m : v.runs)
      if (m.error.empty()) values.push_back(field(m));
    return median(values);
  };
  auto wall = [](const Measure& m) { return m.seconds; };
  auto cpu = [](const Measure& m) { return m.cpu_seconds; };
  auto peak = [](const Measure& m) { return m.peak_tree_mib; };
  fmt::print("-- medians\n");
  for (const Variant& v : variants) {
    fmt::print("{:<36} {:7.2f} s wall  {:7.2f} s CPU  peak {:7.1f} MiB\n", v.name, med(v, wall), med(v, cpu),
               med(v, peak));
    if (!v.name.starts_with("job")) continue;
    for (std::size_t k = 0; k < std::size(kJobStages); ++k) {
      auto stage = [k](const Measure& m) { return m.stages.size() > k ? m.stages[k].seconds : 0.0; };
      auto stage_cpu = [k](const Measure& m) { return m.stages.size() > k ? m.stages[k].cpu_seconds : 0.0; };
      auto stage_peak = [k](const Measure& m) { return m.stages.size() > k ? m.stages[k].peak_mib : 0.0; };
      fmt::print("  {:<34} {:7.2f} s wall  {:7.2f} s CPU  peak {:7.1f} MiB\n", kJobStages[k], med(v, stage),
                 med(v, stage_cpu), med(v, stage_peak));
    }
  }
  fmt::print("-- ratios of the medians (wall, CPU, peak)\n");
  auto ratio_line = [&](const std::string& what, const Variant& num, const Variant& den) {
    auto ratio = [&](auto&& field) {
      const double d = med(den, field);
      return d > 0 ? med(num, field) / d : 0.0;
    };
    fmt::print("{:<36} {:5.2f}x wall  {:5.2f}x CPU  {:5.2f}x peak\n", what, ratio(wall), ratio(cpu), ratio(peak));
  };
  const std::size_t first_order = 3;
  for (std::size_t k = first_order; k + 1 < variants.size(); k += 2)
    ratio_line(variants[k].name + " / plain", variants[k], variants[k + 1]);
  if (rates.size() == 2) {
    ratio_line("job, keyed first / rate first", variants[first_order], variants[first_order + 2]);
    ratio_line("plain, keyed first / rate first", variants[first_order + 1], variants[first_order + 3]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s video CLIP.mp4 [ROUNDS] [both|rate-first|keyed-first] | road CLIP.mp4 | strip STRIP.png C R\n",
        argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path input = argv[2];
  const fs::path work = fs::temp_directory_path() / fmt::format("quillow-media-bench-{}", getpid());
  if (mode == "video") {
    compare_orders(input, work, argc > 3 ? std::atoi(argv[3]) : 2, argc > 4 ? argv[4] : "both");
  } else if (mode == "road") {
    print(fmt::format("job video road ({})", input.filename().string()), run_road(input, work / "road", std::nullopt));
  } else if (mode == "strip" && argc >= 5) {
    const auto columns = std::uint32_t(std::stoul(argv[3])), rows = std::uint32_t(std::stoul(argv[4]));
    print("job strip road", in_child([&]() -> std::expected<Done, std::string> {
            auto text = read_whole_file(input);
            if (!text) return std::unexpected(text.error());
            green_screen::ProgressTarget target;
            auto frames = media_processing::convert_strip(byte_span(*text), {columns, rows, columns * rows, 8},
                                                          std::nullopt, work / "strip", target);
            if (!frames) return std::unexpected(frames.error());
            return Done{frames->frames.size(), {}};
          }));
    print("plain decode of the strip", in_child([&]() -> std::expected<Done, std::string> {
            auto text = read_whole_file(input);
            if (!text) return std::unexpected(text.error());
            auto strip = media_processing::load_strip_png(byte_span(*text));
            if (!strip) return std::unexpected(strip.error());
            return Done{std::size_t(columns * rows), {}};
          }));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
