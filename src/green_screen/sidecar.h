#pragma once

#include <platform/child_process.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::green_screen {

// Time limits of the helper runs: short captured runs (probe, sampling,
// grabs) and the keying encode.
struct HelperLimits {
  std::chrono::milliseconds capture{120'000};
  std::chrono::milliseconds encode{1'800'000};
};

// Where a helper ("ffmpeg", "ffprobe") may be, in order: the program's own
// folder; in developer builds the folder named by QUILLOW_HELPER_DIR and the
// source tree's "binaries" folder; then /usr/bin. The search path is never
// consulted, so a planted program of the same name is never started.
std::vector<std::filesystem::path> resolve_sidecar_path(std::string_view name);

// The first candidate that is a file (links followed), else the last one,
// whose start then fails with the system's "not found" text.
std::filesystem::path resolve_sidecar(std::string_view name);

// Runs a helper to its end and gives its standard output. Errors: "Cannot run
// {name}: {error}" when it cannot be started or waited for or runs past its
// time limit, the first 2400 characters of its error output when it exits
// with another code than 0, the cancellation text when cancelled.
std::expected<std::string, std::string> run_sidecar_capture(std::string_view name, const std::vector<std::string>& args,
                                                            std::chrono::milliseconds limit, std::stop_token cancel,
                                                            std::size_t max_out = std::size_t(-1));

// A command for the resolved FFmpeg with no arguments yet.
platform::ChildCommand new_ffmpeg_command();

inline constexpr std::size_t kErrorExcerptChars = 2400;

// The first 2400 characters of a helper's error output, invalid UTF-8
// replaced.
std::string error_excerpt(std::string_view bytes);

}  // namespace quillow::green_screen
