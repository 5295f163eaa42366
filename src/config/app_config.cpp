/*
 * Holds the fixed window table and answers which service addresses, certificate bundle and updater
 * key are in force. The address getters pass a built-in value through overridable, which lets the
 * environment replace it in developer builds only. The table and the settings are function-local
 * statics, built on first use and kept until the program ends, so pointers and views into them
 * stay good.
 */
#include <config/app_config.h>
#include <config/build_settings.h>

#include <cstdlib>
#include <string>

namespace quillow::config {

// Fields a record leaves out take the defaults of WindowRecord: "pet-scale", for one, is
// transparent, always on top, undecorated and hidden at first. Changing a default therefore
// changes each record that does not name the field.
const std::array<WindowRecord, 7>& window_records() {
  // clang-format off
  static const std::array<WindowRecord, 7> records = {{
      {.label = "pet", .url = "index.html#/pet", .title = "Quillow", .width = 360, .height = 360,
       .accept_first_mouse = true},
      {.label = "control-panel", .url = "index.html#/pets", .title = "", .width = 996, .height = 728,
       .min_width = 996, .min_height = 728, .max_width = 996, .max_height = 728, .center = true,
       .maximizable = false, .decorations = true, .transparent = false, .always_on_top = false,
       .skip_taskbar = false, .visible = true, .hidden_title = true},
      {.label = "pet-menu", .url = "index.html#/pet-menu", .title = "Quillow Menu", .width = 220, .height = 268,
       .shadow = false, .accept_first_mouse = true},
      {.label = "pet-scale", .url = "index.html#/scale", .title = "Quillow Scale", .width = 260, .height = 44},
      {.label = "pet-bubble", .url = "index.html#/bubble", .title = "Quillow Bubble", .width = 300, .height = 160,
       .focus = false, .shadow = false, .accept_first_mouse = true},
      {.label = "screenshot", .url = "index.html#/screenshot", .title = "\u7fbd\u6795\u622a\u56fe", .width = 800,
       .height = 600, .transparent = false, .shadow = false},
      {.label = "screenshot-pin", .url = "index.html#/screenshot-pin", .title = "\u9489\u4f4f\u7684\u622a\u56fe",
       .width = 320, .height = 240, .shadow = false},
  }};
  // clang-format on
  return records;
}

const WindowRecord* find_window_record(std::string_view label) {
  for (const auto& record : window_records()) {
    // The whole label must match, case included: "pet" does not find "pet-menu".
    if (record.label == label) return &record;
  }
  return nullptr;
}

const BuildSettings& build_settings() {
  static const BuildSettings settings{
      .developer_build = kDeveloperBuild,
      .service_base_url = kServiceBaseUrl,
      .download_host = kDownloadHost,
      .web_origin = kWebOrigin,
      .update_pubkey = kUpdatePubkey,
      .dev_ca_bundle = kDevCaBundle,
  };
  return settings;
}

namespace {

// Developer builds only: an environment value replaces the built one.
std::string_view overridable(const char* variable, std::string_view built) {
  if (!build_settings().developer_build) return built;
  const char* value = std::getenv(variable);
  // A variable set to nothing counts as unset. Otherwise the returned view points into the
  // environment itself, so it must not outlive a later change to that variable.
  if (!value || !*value) return built;
  return value;
}

}  // namespace

std::string_view service_base_url() {
  return overridable("QUILLOW_SERVICE_BASE_URL", build_settings().service_base_url);
}
std::string_view download_host() { return overridable("QUILLOW_DOWNLOAD_HOST", build_settings().download_host); }
std::string_view web_origin() { return overridable("QUILLOW_WEB_ORIGIN", build_settings().web_origin); }

std::string_view extra_ca_bundle() {
  // Without this check overridable would hand a release build the built-in developer bundle; here
  // it gets an empty view instead.
  if (!build_settings().developer_build) return {};
  return overridable("QUILLOW_CA_BUNDLE", build_settings().dev_ca_bundle);
}

std::vector<std::string> updater_endpoints() {
  // Joined without a separator, since the path brings its own leading "/". Overriding the download
  // host moves the updater's endpoint too.
  return {std::string(download_host()) + std::string(kUpdateManifestPath)};
}

std::string_view updater_pubkey() { return overridable("QUILLOW_UPDATE_PUBKEY", build_settings().update_pubkey); }

}  // namespace quillow::config
