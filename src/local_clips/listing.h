#pragma once

#include <clip_files/manifest.h>

#include <core/app.h>
#include <store/database.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::local_clips {

// The clip folders of a pet folder that read as clips, sorted by key: real
// folders (a link to a folder is not a clip) named by a valid action key.
// A folder that cannot be read has none.
std::vector<clip_files::LocalActionClip> scan_clip_folders(const std::filesystem::path& pet_folder);

struct RawVideo {
  std::string clip_key;
  std::filesystem::path path;
};
// <key>.mp4 regular files (links to files count), lower-case extension,
// stems that are action keys; sorted by key.
std::vector<RawVideo> scan_raw_videos(const std::filesystem::path& pet_folder);

// The three listing commands' bodies.
Result<Json> list_local_action_clips(App& app, std::string_view pet_id);
Result<Json> list_local_action_sources(App& app, std::string_view pet_id);
Result<Json> get_local_action_clip(App& app, std::string_view pet_id, std::string_view clip_key);

// "[native] list-clips pet_id=… count=… clips=[(\"key\", frames, Some(\"first\"))]"
std::string list_clips_log_line(std::string_view pet_id, const std::vector<clip_files::LocalActionClip>& clips);

}  // namespace quillow::local_clips
