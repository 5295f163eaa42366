#pragma once

#include <net/http_client.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::app_updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// A release as the update manifest describes it for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as published (RFC 3339)
  std::string url;
  std::string signature;  // minisign signature file, usually in Base64
};

// The release of the manifest for this platform: the "linux-x86_64" entry
// of `platforms` (or one of its "-<kind>" variants), else the top-level pair.
std::expected<Release, std::string> parse_release_manifest(std::string_view body);

// `minimumSupportedVersion` of the manifest, the only member the program
// reads itself; an object or an array whose first element is the value.
std::expected<std::optional<std::string>, std::string> parse_manifest_extras(std::string_view body);

// "2025-01-15 8:30:00.0 +00:00:00" from an RFC 3339 date-time.
std::optional<std::string> format_published_at(std::string_view rfc3339);

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

// Finds, downloads and verifies releases: the check and download half of
// the updater, over the program's HTTP clients.
class ReleaseChannel {
 public:
  ReleaseChannel(std::string manifest_url, std::string public_key);

  // The manifest's body (for the extras) or the reason it is unreadable.
  net::HttpResult fetch_manifest() const;

  // The release to offer, none when its version equals the running one, or
  // the failure text.
  std::expected<std::optional<Release>, std::string> check(std::string_view running_version) const;

  // Streams the package to `dest` (never held in memory whole), at most
  // kMaxPackageBytes; progress after every chunk.
  std::expected<void, std::string> download(const Release& release, const std::filesystem::path& dest,
                                            const std::function<void(const DownloadProgress&)>& progress) const;

  // The release's minisign signature over the file's exact bytes.
  std::expected<void, std::string> verify(const Release& release, const std::filesystem::path& file) const;

 private:
  std::string manifest_url_;
  std::string public_key_;
};

}  // namespace quillow::app_updater
