#pragma once

#include <media_processing/frame.h>

namespace quillow::media_processing {

// Lanczos-3 resampling of an RGBA frame: the vertical pass first, then the
// horizontal one, single-precision sums, every channel filtered on its own
// (colour not weighted by alpha), results rounded and clamped to 0..255.
Frame resize_lanczos3(const Frame& source, std::uint32_t width, std::uint32_t height);

}  // namespace quillow::media_processing
