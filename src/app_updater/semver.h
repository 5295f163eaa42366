#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::app_updater {

// A Semantic Versioning 2.0.0 version: three numbers, optional pre-release
// and build identifiers.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  // Precedence: the numbers, then the pre-release identifiers (a version
  // with one is lower), then the build identifiers as a last tie-break.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const = default;
};

// Parses the text as it stands (callers trim); the error is the reason.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Trims blanks and parses; fails with "Invalid semver '<text>': <reason>".
std::expected<SemVer, std::string> parse_semver_field(std::string_view text);

// Whether a is lower than b; either failing to parse gives its error.
std::expected<bool, std::string> version_is_lower(std::string_view a, std::string_view b);

// The updater's comparator: an update is offered when the versions differ
// in any part (a lower release counts too).
std::expected<bool, std::string> release_version_differs(std::string_view running, std::string_view release);

// Safe to use in a file name: a valid version made only of [0-9A-Za-z.+-].
bool is_file_name_safe_version(std::string_view text);

std::string_view trim_blanks(std::string_view text);

}  // namespace quillow::app_updater
