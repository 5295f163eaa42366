#pragma once

#include <core/json.h>
#include <core/json.h>
#include <core/result.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::screenshot {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// One captured monitor as the editor and the pin view receive it.
struct ScreenshotPayload {
  std::string image_data_url;
  double scale_factor = 1.0;
  friend bool operator==(const ScreenshotPayload&, const ScreenshotPayload&) = default;
};
void to_json(Json& j, const ScreenshotPayload& p);  // {"imageDataUrl", "scaleFactor"}

// "data:image/png;base64," and the padded standard Base64 of the bytes.
std::string png_data_url(std::span<const std::uint8_t> png);

// The PNG bytes of a "data:image/png;base64," URL (prefix matched exactly).
// Any other text fails with the locale's "invalid data" text; bad Base64
// fails with the decoder's message.
Result<std::vector<std::uint8_t>> decode_png_data_url(std::string_view url, std::string_view locale);

// True when the text is a PNG data URL; the pin keeps only these.
bool is_png_data_url(std::string_view url);

// The given name when it holds a non-blank character, else the locale's fallback.
std::string screenshot_file_name(const std::optional<std::string>& name, std::string_view locale);

}  // namespace quillow::screenshot
