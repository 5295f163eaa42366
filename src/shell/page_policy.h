#pragma once

// Rules for what the page windows load and run. Plain C++ so that tests can
// check them without a display.

#include <optional>
#include <string>
#include <string_view>

namespace quillow::shell {

inline constexpr std::string_view kAppScheme = "quillow";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAssetScheme = "quillow-asset";
inline constexpr std::string_view kAssetHost = "localhost";

// The document carries one inline script (Object.hasOwn for older engines),
// and React sets inline styles; everything else comes from our own schemes.
// Pictures and clips of installed pets come through the scoped file scheme.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' quillow:; "
    "img-src 'self' quillow: quillow-asset: data: blob:; "
    "media-src 'self' quillow: quillow-asset: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'; "
    "font-src 'self' quillow:; "
    "connect-src 'self'";

// The HTML document with the policy as the first element of its head, so it
// is in force before any script or style of the document loads.
std::string with_content_security_policy(std::string_view html);

// The engine's flags: the user's value with `flag` appended once.
std::string append_chromium_flag(std::string_view existing, std::string_view flag);

// A development server address the page may be loaded from: plain http on
// the loopback host only; anything else is refused.
std::optional<std::string> loopback_dev_server(std::string_view url);

// The address a window loads: "quillow://app/" + the record's url.
std::string app_page_url(std::string_view record_url);

}  // namespace quillow::shell
