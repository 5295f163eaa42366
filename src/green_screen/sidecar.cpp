/*
 * Finds the helper programs in fixed folders and runs them with their output captured, turning
 * each kind of failure into a message. A run resolves the name to a path, applies the time and
 * output limits, and gives either the standard output or an error text. Paths are looked up again
 * on each call, with nothing cached.
 */
#include <green_screen/sidecar.h>

#include <green_screen/stage_timing.h>

#include <config/build_settings.h>
#include <core/text.h>
#include <platform/paths.h>

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

namespace quillow::green_screen {

namespace fs = std::filesystem;

std::vector<fs::path> resolve_sidecar_path(std::string_view name) {
  std::vector<fs::path> candidates;
  if constexpr (config::kDeveloperBuild) {
    // An unset or empty variable adds no candidate. In developer builds this folder comes before
    // the program's own.
    if (const char* dir = std::getenv("QUILLOW_HELPER_DIR"); dir && *dir) candidates.push_back(fs::path(dir) / name);
  }
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path())
    candidates.push_back(exe->parent_path() / name);
  if constexpr (config::kDeveloperBuild) candidates.push_back(fs::path(QUILLOW_SOURCE_DIR) / "binaries" / name);
  // Added unconditionally, so the list is never empty; resolve_sidecar relies on that when it
  // takes the last entry.
  candidates.push_back(fs::path("/usr/bin") / name);
  return candidates;
}

fs::path resolve_sidecar(std::string_view name) {
  const std::vector<fs::path> candidates = resolve_sidecar_path(name);
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // The error_code overload makes an unreadable or missing path count as no match instead of
    // throwing.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return candidates.back();
}

std::string error_excerpt(std::string_view bytes) {
  // Decoding comes before the cut, so the limit counts characters and cannot split a multi-byte
  // one.
  const std::string text = utf8_lossy(bytes);
  return std::string(first_chars(text, kErrorExcerptChars));
}

std::expected<std::string, std::string> run_sidecar_capture(std::string_view name, const std::vector<std::string>& args,
                                                            std::chrono::milliseconds limit, std::stop_token cancel,
                                                            std::size_t max_out) {
  const platform::ChildCommand command{resolve_sidecar(name), args, std::nullopt};
  platform::CaptureLimits limits;
  limits.time = limit;
  limits.max_out = max_out;
  // Enough error output for the excerpt even in four-byte characters.
  limits.max_err = kErrorExcerptChars * 4;
  auto run = platform::run_captured(command, limits, cancel);
  if (!run) {
    switch (run.error().kind) {
      case platform::CaptureFailure::cancelled: return std::unexpected(std::string(kCancelledText));
      case platform::CaptureFailure::timed_out:
        // The limit is shown in seconds without trailing zeros: 120000 ms reads as 120, 1500 ms as
        // 1.5.
        return std::unexpected(fmt::format("Cannot run {}: no answer within {:g} seconds", name,
                                           std::chrono::duration<double>(limit).count()));
      case platform::CaptureFailure::too_much_output:
        return std::unexpected(fmt::format("Cannot run {}: more output than expected", name));
      case platform::CaptureFailure::start:
      case platform::CaptureFailure::wait:
        return std::unexpected(fmt::format("Cannot run {}: {}", name, run.error().text));
    }
  }
  // A non-zero exit discards whatever was written to standard output, and the message is the error
  // excerpt alone, without the helper's name.
  if (run->exit_code != 0) return std::unexpected(error_excerpt(run->err));
  return std::move(run->out);
}

// Only the program path is filled in; the caller adds the arguments before starting it.
platform::ChildCommand new_ffmpeg_command() { return {resolve_sidecar("ffmpeg"), {}, std::nullopt}; }

}  // namespace quillow::green_screen
