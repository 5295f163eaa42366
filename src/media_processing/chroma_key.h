#pragma once

#include <green_screen/screen.h>
#include <media_processing/frame.h>

#include <expected>
#include <optional>
#include <string>

namespace quillow::media_processing {

// Keys one strip cell in place: decides the screen colour from its border,
// samples up to four shades there and computes a new alpha from the screen
// channel's dominance and the distance to those shades, then refines the
// matte. Fails with "Could not sample chroma screen colors" (frame unchanged).
std::expected<green_screen::ScreenColor, std::string> key_strip_cell(Frame& cell,
                                                                     std::optional<green_screen::ScreenColor> hint);

}  // namespace quillow::media_processing
