#pragma once

#include <core/result.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::clip_files {

inline constexpr std::string_view kNotInstalledLocally = "This action is not installed locally.";

// The files of a clip folder that go into a package, in the folder's own
// listing order: regular files (links followed) named "manifest.json" or
// ending in ".webp" (lower case) with a valid UTF-8 name. Sub-folders are
// not entered.
std::vector<std::string> collect_clip_files(const std::filesystem::path& clip_folder);

// Packs a clip folder into a playable package at `output` (emptied first):
// entries <clip key>/<file> sorted by their bytes, stored, all dated
// 1980-01-01 00:00:00, Unix mode 0644, no folder entries, no comment. The
// same folder always gives the same bytes. Returns the number of files.
Result<std::size_t> build_action_zip(const std::filesystem::path& output, std::string_view clip_key,
                                     const std::filesystem::path& clip_folder);

}  // namespace quillow::clip_files
