#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace quillow::config {

inline constexpr std::string_view kProductName = "Quillow";
inline constexpr std::string_view kVersion = "2.4.6";
inline constexpr std::string_view kIdentifier = "com.quillow.desktop";
inline constexpr std::string_view kPackageName = "quillow-desktop";
inline constexpr std::string_view kDescription = "Quillow desktop pet (Zonel)";

// One window's settings. Sizes are logical pixels.
struct WindowRecord {
  std::string_view label;
  std::string_view url;  // path into the page, the route after "#"
  std::string_view title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool maximizable = true;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool visible = false;
  bool focus = true;
  bool shadow = true;
  bool accept_first_mouse = false;
  bool hidden_title = false;
  // Shared by all seven records.
  bool resizable = false;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;
  bool create = false;
};

// The seven windows, in the order setup builds them.
const std::array<WindowRecord, 7>& window_records();
const WindowRecord* find_window_record(std::string_view label);

// Roots below which the page may load local files (the asset protocol scope).
inline constexpr std::array<std::string_view, 2> kAssetScope = {"$APPLOCALDATA/**", "$APPDATA/**"};

// Helper executables shipped beside the program.
inline constexpr std::array<std::string_view, 2> kExternalBinaries = {"binaries/ffmpeg", "binaries/ffprobe"};

inline constexpr std::string_view kUpdateManifestPath = "/download/desktop/latest.json";

// Settings fixed at build time (see cmake/settings.cmake).
struct BuildSettings {
  bool developer_build;
  std::string_view service_base_url;
  std::string_view download_host;
  std::string_view web_origin;
  std::string_view update_pubkey;
  std::string_view dev_ca_bundle;
};
const BuildSettings& build_settings();

// The addresses in force: the build's, or in a developer build the
// environment's overrides (QUILLOW_SERVICE_BASE_URL, QUILLOW_DOWNLOAD_HOST,
// QUILLOW_WEB_ORIGIN, QUILLOW_CA_BUNDLE).
std::string_view service_base_url();
std::string_view download_host();
std::string_view web_origin();
std::string_view extra_ca_bundle();  // empty when none

// The updater's endpoints (one URL) and public key.
std::vector<std::string> updater_endpoints();
std::string_view updater_pubkey();

}  // namespace quillow::config
