#pragma once

#include <core/app.h>

#include <cstdint>
#include <string>

namespace quillow::action_video_fetch {

inline constexpr std::uint64_t kVideoLimit = 209'715'200;  // 200 MiB, also playable ZIPs
inline constexpr std::uint64_t kStripLimit = 33'554'432;   // 32 MiB

// Whose progress a download reports.
struct ProgressTarget {
  std::string pet_id, action_key, attempt_id;
};

// GET over HTTPS only through the media client, into memory, refused with
// `size_message` when empty or above `limit` (the transfer ends as soon as
// the announced length or the body passes it), with "downloading" reports.
Result<std::string> download_limited(App& app, std::string_view url, std::uint64_t limit, std::string_view size_message,
                                     const ProgressTarget& target);

}  // namespace quillow::action_video_fetch
