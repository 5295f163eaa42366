#pragma once

#include <core/app.h>
#include <local_clips/source_cache.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillow::action_lifecycle {

// What the source fetch hands to the media job: a source file in a private
// work folder, where the frames go, and how to read the source. The job
// reports its stages with `report_action_stage` under this attempt id and
// installs the clip itself.
struct MediaJobInput {
  AppHandle app;
  std::string pet_id;      // canonical
  std::string action_key;  // also the clip key
  std::string attempt_id;
  std::filesystem::path source_file;    // <work>/source.mp4 or source.png
  std::filesystem::path frames_folder;  // <work>/frames
  std::filesystem::path pet_folder;
  std::optional<std::string> strip_bytes;  // the whole PNG, strips only
  std::optional<std::string> task_id;
  std::optional<std::string> source_url;  // as the attempt received it
  std::optional<local_clips::FrameLayout> frame_layout;
  std::uint32_t fps = 8;
  bool is_strip = false;
  std::optional<local_clips::ScreenColor> screen_color;
};

}  // namespace quillow::action_lifecycle
