#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Names inside a pet folder (<pets folder>/<canonical pet id>). Every
// staging name begins with "." and no action key does, so a staging entry is
// never taken for a clip or a raw video. Staging entries sit in the pet
// folder itself, on the clip folders' volume, so finished folders move into
// place by renaming.
namespace quillow::clip_files {

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kSourcesFolderName = ".sources";
inline constexpr std::string_view kWorkPrefix = ".webp-";          // + UUID: one processing run
inline constexpr std::string_view kZipPrefix = ".zip-";            // + attempt id: a downloaded package
inline constexpr std::string_view kExtractPrefix = ".extract-";    // + attempt id: its extraction folder
inline constexpr std::string_view kPreviousPrefix = ".previous-";  // + UUID: the old clip during an install
inline constexpr std::string_view kUploadPrefix = ".upload-";      // + key + "-" + UUID + ".zip"
inline constexpr std::string_view kDeletePrefix = ".delete-";      // + key + "-" + UUID: a deletion under way

// <pet>/<key>
std::filesystem::path clip_folder_path(const std::filesystem::path& pet_folder, std::string_view clip_key);
// <pet>/<key>/manifest.json
std::filesystem::path manifest_path(const std::filesystem::path& pet_folder, std::string_view clip_key);
// <pet>/<key>.mp4: the raw video, read but never written by the system.
std::filesystem::path raw_video_path(const std::filesystem::path& pet_folder, std::string_view clip_key);
// <pet>/.sources/<key>: the action's source cache.
std::filesystem::path action_sources_path(const std::filesystem::path& pet_folder, std::string_view clip_key);
// <pet>/.webp-<new UUID>: the work folder of one processing run.
std::filesystem::path new_work_folder_path(const std::filesystem::path& pet_folder);
// <pet>/.zip-<attempt id> and <pet>/.extract-<attempt id>.
std::filesystem::path zip_staging_path(const std::filesystem::path& pet_folder, std::string_view attempt_id);
std::filesystem::path extract_staging_path(const std::filesystem::path& pet_folder, std::string_view attempt_id);
// <pet>/.previous-<new UUID>
std::filesystem::path new_backup_path(const std::filesystem::path& pet_folder);
// <pet>/.upload-<key>-<new UUID>.zip
std::filesystem::path new_upload_package_path(const std::filesystem::path& pet_folder, std::string_view clip_key);
// <pet>/.delete-<key>-<new UUID>
std::filesystem::path new_deletion_staging_path(const std::filesystem::path& pet_folder, std::string_view clip_key);

// Bytes as UTF-8 text, every sequence that is not valid UTF-8 becoming U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as text: UTF-8 as it is, any byte sequence that is not valid UTF-8
// becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quillow::clip_files
