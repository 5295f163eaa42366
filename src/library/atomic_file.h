#pragma once

#include <core/shell.h>

#include <filesystem>
#include <string_view>

namespace quillow::library {

// Writes the bytes to a staging file beside `path` (flushed to disk), then
// renames it over `path`: a crash at any moment leaves the old content or
// the new one, never a mix. The parent folder must exist.
Result<> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or why it cannot be read.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quillow::library
