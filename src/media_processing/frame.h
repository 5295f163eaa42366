#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::media_processing {

// One clip frame: 8-bit RGBA, rows from the top, exactly width * height * 4 bytes.
struct Frame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The common size of a clip's written frames and their file names in order.
struct ConvertedFrames {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::string> frames;
};

// ("framing" | "verifying", frames done, frame count).
using FrameProgress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t count)>;

inline constexpr std::uint32_t kMaxFrameSide = 512;

}  // namespace quillow::media_processing
