#pragma once

#include <core/json.h>
#include <core/json.h>
#include <core/result.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::clip_files {

inline constexpr std::uint32_t kManifestVersion = 1;
inline constexpr std::uint32_t kMaxFps = 30;
inline constexpr std::uint32_t kMaxSide = 512;
inline constexpr std::size_t kMaxFrames = 10000;

inline constexpr std::string_view kInvalidManifest = "Invalid WebP manifest";
inline constexpr std::string_view kInvalidFrameOrder = "Invalid WebP frame order";
inline constexpr std::string_view kInvalidFrame = "Missing or invalid WebP frame";

// The content of a clip folder's manifest.json.
struct Manifest {
  std::uint32_t version = kManifestVersion;
  std::string clip_key;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::string> frames;
  std::optional<std::string> task_id;

  bool operator==(const Manifest&) const = default;
};

// The name of frame `index`: at least four decimal digits, then ".webp".
std::string frame_file_name(std::size_t index);

// Reads the JSON text of a manifest: every required key once with its type
// (unsigned 32-bit numbers, texts, an array of texts, `taskId` text or
// null), unknown keys ignored, nothing but white space after the object.
// Errors are the JSON reader's texts; the header rules are not checked here.
Result<Manifest> parse_manifest(std::string_view text);

// The header rules: version 1, `clipKey` equal to `expected_key` byte for
// byte, 1 to 30 fps, 1 to 512 on each side, 1 to 10,000 frames.
bool manifest_header_valid(const Manifest& manifest, std::string_view expected_key);

// The form this system writes: keys in table order, two-space indentation,
// frames one per line, `taskId` null when there is none, no final line break.
std::string manifest_text(const Manifest& manifest);

// Writes manifest.json into `clip_folder` through a temporary file that is
// flushed and renamed over it, so a crash leaves the old file or the new one.
Result<> write_manifest(const std::filesystem::path& clip_folder, const Manifest& manifest);

// A clip as the reader returns it.
struct LocalActionClip {
  std::string clip_key;
  std::string manifest_path;  // also its `path`
  std::uint64_t updated_at_ms = 0;
  std::optional<std::string> raw_path;
  std::optional<std::string> task_id;
  std::vector<std::string> frames;  // full paths, manifest order
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The compact JSON object the page receives.
Json clip_json(const LocalActionClip& clip);

// Reads and checks <clip folder>/manifest.json and the header of every frame
// it lists (RIFF....WEBP). `pet_folder` is only where the raw video
// <pet>/<key>.mp4 is looked for. Writes nothing, takes no lock.
Result<LocalActionClip> read_clip_manifest(const std::filesystem::path& pet_folder,
                                           const std::filesystem::path& clip_folder, std::string_view expected_key);

// read_clip_manifest of <pet>/<key>.
Result<LocalActionClip> read_clip_manifest_in(const std::filesystem::path& pet_folder, std::string_view clip_key);

// Milliseconds since the epoch of a file's last write (links followed); 0
// when it cannot be read or is not after the epoch.
std::uint64_t modified_ms(const std::filesystem::path& path);

}  // namespace quillow::clip_files
