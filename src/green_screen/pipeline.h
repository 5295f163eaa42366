#pragma once

#include <green_screen/screen.h>
#include <green_screen/settle.h>
#include <green_screen/sidecar.h>
#include <green_screen/stage_timing.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::green_screen {

struct ProbeResult {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  double duration = 0;
  double fps = 0;
};

inline constexpr double kDefaultFrameRate = 24.0;
// Bounds on the probed size, checked before any buffer is sized from it.
inline constexpr std::uint64_t kMaxVideoSide = 16'384;
inline constexpr std::uint64_t kMaxVideoPixels = 64'000'000;

// The most of ffprobe's answer that is captured and read.
inline constexpr std::size_t kProbeOutputMaxBytes = 1 << 20;

// Reads ffprobe's JSON answer with the strict reader: nested deeper than the
// reader allows or larger than the capture is refused before it is parsed.
std::expected<ProbeResult, std::string> parse_probe_output(std::string_view json);
std::expected<ProbeResult, std::string> probe_video(const std::filesystem::path& source, const HelperLimits& limits,
                                                    std::stop_token cancel = {});

// Every frame, up to 600, as a 64 x 64 RGB24 sample.
std::vector<Sample> split_samples(std::string_view bytes);
std::expected<std::vector<Sample>, std::string> sample_video_frames(const std::filesystem::path& source,
                                                                    const HelperLimits& limits,
                                                                    std::stop_token cancel = {});

// The three times the palette frames are taken at.
struct PaletteTimes {
  double t0 = 0, t1 = 0, t2 = 0;
};
PaletteTimes palette_sample_times(double duration, double fps, std::size_t trim);

// Decoder threads of each palette grab on a machine of `cores` cores.
unsigned palette_grab_threads(unsigned cores);
std::expected<std::string, std::string> grab_video_frame_rgb(const std::filesystem::path& source, double seconds,
                                                             std::uint64_t frame_bytes, const HelperLimits& limits,
                                                             std::stop_token cancel = {});

struct KeyPalette {
  ScreenColor color = ScreenColor::blue;
  std::vector<KeyColor> colors;
};

inline constexpr std::string_view kNoScreenText =
    "No chroma screen found at the video edges. Quillow supports blue-screen (and legacy green-screen) MP4 only.";

// Grabs frames at the three times; `grab` is the frame grab (the FFmpeg run
// in production), with `at_end` true for the fallback grab near the end.
using FrameGrab = std::function<std::expected<std::string, std::string>(double seconds, bool at_end)>;
std::expected<KeyPalette, std::string> build_key_palette_from(const FrameGrab& grab, std::uint64_t width,
                                                              std::uint64_t height, double duration, double fps,
                                                              std::size_t trim, std::optional<ScreenColor> hint);
std::expected<KeyPalette, std::string> build_key_palette(const std::filesystem::path& source, std::uint64_t width,
                                                         std::uint64_t height, double duration, double fps,
                                                         std::size_t trim, std::optional<ScreenColor> hint,
                                                         const HelperLimits& limits, std::stop_token cancel = {});

// Where the graph takes its 8 frames a second. Before the keying, the
// per-pixel filters run only on the frames kept; the frames written are the
// same either way.
enum class RateStep { before_keying, after_keying };
inline constexpr double kKeyedFrameRate = 8.0;
// A source no faster than the output would have frames doubled before the
// keying instead of dropped: it keys first.
RateStep rate_step_for(double source_fps);

std::string build_keying_graph(std::size_t trim, std::string_view action_key, const std::vector<KeyColor>& palette,
                               ScreenColor color, RateStep rate = RateStep::before_keying);
void add_keying_arguments(platform::ChildCommand& command, const std::string& source, const std::string& graph,
                          const std::filesystem::path& frame_folder);

// One line of FFmpeg's progress output: the out_time_us value, if any.
std::optional<std::uint64_t> parse_progress_line(std::string_view line);

// Names of exactly four ASCII digits and ".png", in directory order.
std::expected<std::vector<std::string>, std::string> list_frame_pngs(const std::filesystem::path& folder);

std::uint64_t expected_output_us(double duration, std::size_t trim, double fps);

struct KeyingEncode {
  std::string source;
  std::string graph;
  std::filesystem::path frame_folder;
  std::size_t trim = 0;
  double duration = 0;
  double fps = 0;
  StageEstimate estimate;
};

// Called about every 100 ms while FFmpeg runs; gives how many of the first
// frames it has taken away from the folder (they are processed while FFmpeg
// still writes the later ones).
using FrameWatch = std::function<std::size_t()>;

// Runs the keying; gives the sorted names of every frame written, those
// already taken included.
std::expected<std::vector<std::string>, std::string> run_keying_encode(const KeyingEncode& run,
                                                                       const ProgressTarget& target,
                                                                       const HelperLimits& limits,
                                                                       const FrameWatch& watch = {});

std::string png_frame_name(std::size_t index);

}  // namespace quillow::green_screen
