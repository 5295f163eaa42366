/*
 * Writes small clip folders to disk for tests and reads files back; write_clip puts down the
 * frames first and the manifest last, and throws if the manifest cannot be written.
 */
#pragma once

#include <clip_files/manifest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillow::clip_files::testing {

inline void put_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A frame file that passes the header check; `tag` tells frames apart.
inline std::string webp_bytes(const std::string& tag = "") {
  // The length is given because the header contains zero bytes: 4 + 4 + 8 = 16. Without it the
  // string would end after 5 bytes.
  return std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + tag;
}

// A clip folder written the way the media job writes it.
inline Manifest write_clip(const std::filesystem::path& folder, const std::string& key, std::size_t frames = 2,
                           const std::string& tag = "", std::optional<std::string> task_id = std::nullopt) {
  Manifest m{.clip_key = key, .fps = 12, .width = 256, .height = 200, .task_id = std::move(task_id)};
  for (std::size_t i = 0; i < frames; ++i) {
    m.frames.push_back(frame_file_name(i));
    put_file(folder / m.frames.back(), webp_bytes(tag));
  }
  // With zero frames put_file never runs, so the folder is created here for the manifest.
  std::filesystem::create_directories(folder);
  if (!write_manifest(folder, m)) throw std::runtime_error("manifest not written");
  return m;
}

}  // namespace quillow::clip_files::testing
