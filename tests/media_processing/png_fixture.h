#pragma once

#include <media_processing/frame.h>

#include <core/result.h>

#include <filesystem>
#include <vector>

namespace quillow::media_processing::testing {

// PNG bytes of an RGBA frame.
std::vector<std::uint8_t> png_bytes(const Frame& frame);
void write_png(const std::filesystem::path& path, const Frame& frame);
// A file's bytes, or the reader's error.
Result<std::vector<std::uint8_t>> file_bytes(const std::filesystem::path& path);

}  // namespace quillow::media_processing::testing
