#pragma once

#include <media_processing/frame.h>

#include <filesystem>
#include <vector>

namespace quillow::media_processing::testing {

// PNG bytes of an RGBA frame.
std::vector<std::uint8_t> png_bytes(const Frame& frame);
void write_png(const std::filesystem::path& path, const Frame& frame);

}  // namespace quillow::media_processing::testing
