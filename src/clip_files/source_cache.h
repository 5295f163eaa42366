#pragma once

#include <core/result.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::clip_files {

enum class MediaKind { video, strip };

// How the frames of a strip lie in its image.
struct FrameLayout {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t fps = 0;
  bool operator==(const FrameLayout&) const = default;
};

// What the source cache keeps beside a downloaded source.
struct SourceCacheDescriptor {
  MediaKind media_kind = MediaKind::video;
  std::optional<FrameLayout> frame_layout;
  std::uint32_t fps = 0;
  std::optional<std::string> screen_color;
  bool operator==(const SourceCacheDescriptor&) const = default;
};

// "blue" or "green" in any letter case with white space around; anything
// else is no colour.
enum class ScreenColor { blue, green };
std::optional<ScreenColor> parse_screen_color(std::string_view text);

// The descriptor's JSON text; none when it is refused (unknown media kind,
// a missing or out-of-range number, a key given twice, trailing text).
std::optional<SourceCacheDescriptor> parse_source_descriptor(std::string_view text);
// Reads a descriptor file; unreadable or refused is none, never an error.
std::optional<SourceCacheDescriptor> read_source_descriptor(const std::filesystem::path& path);

// Written form: two-space indentation, keys in the order mediaKind,
// frameLayout, fps, screenColor; absent optionals left out.
std::string source_descriptor_text(const SourceCacheDescriptor& descriptor);

// <pet>/.sources/<key>/<task|url>-<sha256 hex>.<png|mp4>; the task id wins
// over the URL; none without either.
std::optional<std::filesystem::path> source_cache_path(const std::filesystem::path& pet_folder,
                                                       std::string_view action_key,
                                                       const std::optional<std::string>& task_id,
                                                       const std::optional<std::string>& source_url, bool strip);

// The descriptor beside a cache file: its extension replaced by "meta.json".
std::filesystem::path source_descriptor_path(const std::filesystem::path& cache_file);

// Moves the downloaded staging file to the cache path by renaming, then
// writes the descriptor beside it.
Result<> write_source_meta(const std::filesystem::path& cache_file, const std::filesystem::path& staging_file,
                           const SourceCacheDescriptor& descriptor);

// The action's cached MP4 when it is a readable video: the cache file when a
// task id or URL names one, else the raw video <pet>/<key>.mp4.
std::optional<std::filesystem::path> source_cache_file_path(const std::filesystem::path& pet_folder,
                                                            std::string_view action_key,
                                                            const std::optional<std::string>& task_id,
                                                            const std::optional<std::string>& source_url);

// True when the first 12 bytes say ISO media ("ftyp" at 4) or EBML (1A 45 DF A3).
bool is_readable_video_file(const std::filesystem::path& path);

}  // namespace quillow::clip_files
