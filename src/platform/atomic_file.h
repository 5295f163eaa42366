#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillow::platform {

// Writes the bytes to a fresh staging file of a short random name in the
// folder of `path` (created exclusively, so no file of anybody else's is
// touched), flushes it to disk, then renames it over `path`: a crash at any
// moment leaves the old content or the new one, never a mix. A failure
// leaves no staging file behind, and its text names `path`. The parent
// folder must exist.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillow::platform
