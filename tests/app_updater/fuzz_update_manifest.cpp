// The update manifest and the development manifest come from a download host.
#include <app_updater/release.h>
#include <app_updater/semver.h>
#include <app_updater/simulation.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Each input goes as raw text to three manifest parsers in turn, and whatever parses moves on to
// the version and date helpers, against a fixed 2.4.6; results are dropped, so an input fails only
// by crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto release = quillow::app_updater::parse_release_manifest(text)) {
    (void)quillow::app_updater::is_file_name_safe_version(release->version);
    (void)quillow::app_updater::release_version_differs("2.4.6", release->version);
    if (release->pub_date) (void)quillow::app_updater::format_published_at(*release->pub_date);
  }
  // Parsing can fail, or succeed and still hold no value, so the double dereference below needs
  // both checks.
  if (auto extras = quillow::app_updater::parse_manifest_extras(text); extras && *extras) {
    (void)quillow::app_updater::version_is_lower("2.4.6", **extras);
  }
  if (auto dev = quillow::app_updater::parse_dev_update_manifest_body(text)) {
    (void)quillow::app_updater::parse_dev_update_manifest("2.4.6", *dev);
  }
  (void)quillow::app_updater::format_published_at(text);
  return 0;
}
