#pragma once

#include <app_updater/app_updater.h>
#include <app_updater/release.h>

#include <expected>
#include <filesystem>
#include <string>

namespace quillow::app_updater {

inline constexpr std::string_view kUnsupportedVersion =
    "This Quillow version is no longer supported. Install the latest release.";

// The release channel of this build's configuration.
ReleaseChannel configured_release_channel();

// Reads the minimum supported version into the working state and sets the
// update gate; fails only when the versions cannot be compared.
std::expected<void, std::string> fetch_release_manifest_extras(App& app, const ReleaseChannel& channel,
                                                               AppUpdateState& state);

// A check made by the user (failures become "error") or in the background
// (failures leave "idle"); the release path, whatever the build.
std::expected<AppUpdateState, std::string> check_release_update(App& app, const ReleaseChannel& channel,
                                                                bool user_check);

// Check again, download, verify and install; the release path.
std::expected<AppUpdateState, std::string> run_release_update(App& app, const ReleaseChannel& channel);

// What the commands run: the developer simulation in developer builds,
// else the release path.
std::expected<AppUpdateState, std::string> check_for_app_update(App& app, bool user_check);
std::expected<AppUpdateState, std::string> download_and_install_update(App& app);

// The package cache of one version: "quillow-<version>.bin" and ".sha256".
struct UpdateCachePaths {
  std::filesystem::path package, digest;
};
UpdateCachePaths update_cache_paths(const std::filesystem::path& updates_dir, std::string_view version);

struct CachedUpdatePackage {
  std::string version;
  std::filesystem::path path;
  std::string sha256_hex;
};

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file);

// The cached package still matches its digest file.
std::expected<void, std::string> verify_cached_update(const CachedUpdatePackage& package);

}  // namespace quillow::app_updater
