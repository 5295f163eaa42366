#pragma once

#include <clip_files/source_cache.h>
#include <green_screen/screen.h>
#include <green_screen/stage_timing.h>
#include <media_processing/frame.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quillow::media_processing {

// The grid of a strip source: columns, rows, frames used, playing rate.
using StripLayout = clip_files::FrameLayout;

inline constexpr std::uint64_t kStripPixelLimit = 64'000'000;
inline constexpr std::uint32_t kStripFrameLimit = 256;

// Checks and decodes downloaded strip bytes to RGBA.
std::expected<Frame, std::string> load_strip_png(std::span<const std::uint8_t> bytes);

// Checks a layout against the strip's size.
std::expected<void, std::string> check_strip_layout(const StripLayout& layout, std::uint32_t width,
                                                    std::uint32_t height);

// Cuts the strip into cells, keys and cleans each and writes the clip's WebP
// frames into `folder`, reporting plain frame counts.
std::expected<ConvertedFrames, std::string> convert_strip(std::span<const std::uint8_t> bytes,
                                                          const StripLayout& layout,
                                                          std::optional<green_screen::ScreenColor> hint,
                                                          const std::filesystem::path& folder,
                                                          const green_screen::ProgressTarget& target);

// Keys and cleans one cell the way the conversion does (nine-cell strips get
// their seams and edge fragments treated as well).
std::expected<void, std::string> key_and_clean_cell(Frame& cell, std::size_t index, bool nine_cell,
                                                    std::optional<green_screen::ScreenColor> hint);

}  // namespace quillow::media_processing
