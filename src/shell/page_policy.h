#pragma once

// Rules for what the page windows load and run. Plain C++ so that tests can
// check them without a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::shell {

inline constexpr std::string_view kAppScheme = "quillow";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAssetScheme = "quillow-asset";
inline constexpr std::string_view kAssetHost = "localhost";

// The document's inline scripts (Object.hasOwn for older engines) run by
// their hash; React sets inline styles; everything else comes from our own
// schemes. Pictures and clips of installed pets come through the scoped file
// scheme; pictures of the service (pet avatars before adoption) from the
// https origins named in `image_origins`.
std::string content_security_policy(std::string_view html, const std::vector<std::string>& image_origins = {});

// "'sha256-<base64>'" of each inline script of the document, in order.
std::vector<std::string> inline_script_hashes(std::string_view html);

// "https://host[:port]" of an https URL; none for any other scheme, or for a
// host with characters that could change the policy's meaning.
std::optional<std::string> https_origin(std::string_view url);

// The HTML document with its policy as the first element of its head, so it
// is in force before any script or style of the document loads.
std::string with_content_security_policy(std::string_view html, const std::vector<std::string>& image_origins = {});

// The engine's flags: the user's value with `flag` appended once.
std::string append_chromium_flag(std::string_view existing, std::string_view flag);

// Whether an OpenGL renderer string names a software rasteriser (Mesa's
// llvmpipe, softpipe or swrast, SwiftShader, Microsoft's Basic Render Driver).
bool is_software_gl(std::string_view renderer);

// A development server address the page may be loaded from: plain http on
// the loopback host only; anything else is refused.
std::optional<std::string> loopback_dev_server(std::string_view url);

// The address a window loads: "quillow://app/" + the record's url.
std::string app_page_url(std::string_view record_url);

}  // namespace quillow::shell
