/*
 * Converts captures between PNG bytes and the data URLs the pages exchange, writes the payload's
 * JSON and picks the name for a saved file. Encoding and decoding share one prefix constant, so a
 * URL built here is accepted here.
 */
#include "screenshot/payload.h"

#include <core/catalogs.h>
#include <core/crypto.h>

#include <algorithm>

namespace quillow::screenshot {

void to_json(Json& j, const ScreenshotPayload& p) {
  j = Json::object();
  j["imageDataUrl"] = p.image_data_url;
  j["scaleFactor"] = p.scale_factor;
}

std::string png_data_url(std::span<const std::uint8_t> png) {
  std::string out(kPngDataUrlPrefix);
  append_base64(out, png);
  return out;
}

bool is_png_data_url(std::string_view url) { return url.starts_with(kPngDataUrlPrefix); }

Result<std::vector<std::uint8_t>> decode_png_data_url(std::string_view url, std::string_view locale) {
  if (!is_png_data_url(url))
    return std::unexpected(desktop_i18n::catalog_text(locale, "toast_screenshot_invalid_data"));
  std::string_view body = url.substr(kPngDataUrlPrefix.size());
  auto bytes = base64_decode(body);
  // The decoder's own detail is replaced by this fixed text, which is not localised, unlike the
  // prefix error above.
  if (!bytes) return std::unexpected(std::string("invalid Base64 data"));
  return std::move(*bytes);
}

std::string screenshot_file_name(const std::optional<std::string>& name, std::string_view locale) {
  // Blank means ASCII whitespace only. A name that passes is returned untrimmed: " a " stays " a
  // ", while "  " or an empty text gives the fallback.
  if (name && std::ranges::any_of(*name, [](unsigned char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
      }))
    return *name;
  return desktop_i18n::catalog_text(locale, "screenshot_file_fallback");
}

}  // namespace quillow::screenshot
