#pragma once

#include <core/shell.h>

#include <filesystem>
#include <string_view>

namespace quillow::store {

// Whether a clip folder holds a valid clip for `expected_key`: its
// manifest.json (version 1, the key, 1 to 30 fps, a size of at most 512 on
// the longer side, 1 to 10,000 frames named 0000.webp onwards) and every
// frame it lists, each a RIFF/WEBP file. Reads, writes nothing.
Result<> check_clip(const std::filesystem::path& clip_folder, std::string_view expected_key);

}  // namespace quillow::store
