#pragma once

#include <core/result.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::clip_files {

inline constexpr std::size_t kMaxZipEntries = 10001;
inline constexpr std::uint64_t kMaxZipTotalBytes = 125829120;  // 120 MiB of file data
inline constexpr std::size_t kZipCopyBuffer = 8192;

inline constexpr std::string_view kInvalidZip = "Invalid ZIP archive";
inline constexpr std::string_view kZipTooManyFiles = "ZIP contains too many files";
inline constexpr std::string_view kZipEntryUnreadable = "Failed to read ZIP entry";
inline constexpr std::string_view kZipSymlink = "ZIP must not contain symlinks";
inline constexpr std::string_view kZipPathNotAllowed = "ZIP entry path is not allowed";
inline constexpr std::string_view kZipNotUnderAction = "ZIP entry must live under the action folder";
inline constexpr std::string_view kZipKeyMismatch = "ZIP action key does not match";
inline constexpr std::string_view kZipDuplicate = "ZIP contains duplicate files";
inline constexpr std::string_view kZipTooLarge = "ZIP uncompressed size exceeds limit";
inline constexpr std::string_view kZipBadChecksum = "Invalid checksum";

// The parts of an entry name, "/" and "\" both separating, "." and empty
// parts dropped. Refused ("ZIP entry path is not allowed"): NUL, a leading
// separator, "..", ":" anywhere (drive and device prefixes), a part ending in
// "." or a space, and reserved device names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with any extension, any case).
Result<std::vector<std::string>> entry_name_parts(std::string_view name);

// Checks a playable package entry by entry while it extracts it into
// `extraction_folder` (emptied first): at most 10,001 entries, stored only,
// no encryption, no links, names under <action key>/ by the rules above, no
// two entries for one file, each CRC-32 right, and at most 120 MiB read out
// in all, counted as it is read. Then reads the extracted clip. Returns
// <extraction folder>/<action key>. Files are created without following
// links; what was extracted before a refusal stays for the caller to sweep.
Result<std::filesystem::path> read_playable_zip(std::span<const std::byte> archive,
                                                const std::filesystem::path& extraction_folder,
                                                std::string_view action_key);
// The same, reading the archive from a file rather than from memory.
Result<std::filesystem::path> read_playable_zip_file(const std::filesystem::path& archive_file,
                                                     const std::filesystem::path& extraction_folder,
                                                     std::string_view action_key);

}  // namespace quillow::clip_files
