/*
 * Builds the paths used inside a pet folder and turns raw bytes into valid UTF-8 text. The path
 * functions only join names: they touch no disk and create nothing. Those that add a new UUID give
 * another path on each call, so the caller must keep the result; the others give the same path for
 * the same arguments.
 */
#include <clip_files/layout.h>

#include <core/crypto.h>

#include <cstdint>

namespace quillow::clip_files {

std::filesystem::path clip_folder_path(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return pet_folder / std::string(clip_key);
}

std::filesystem::path manifest_path(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return clip_folder_path(pet_folder, clip_key) / std::string(kManifestFileName);
}

std::filesystem::path raw_video_path(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  // Appended rather than set as an extension, so a key "a.b" gives "a.b.mp4" and not "a.mp4".
  return pet_folder / (std::string(clip_key) + ".mp4");
}

std::filesystem::path action_sources_path(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return pet_folder / std::string(kSourcesFolderName) / std::string(clip_key);
}

std::filesystem::path new_work_folder_path(const std::filesystem::path& pet_folder) {
  return pet_folder / (std::string(kWorkPrefix) + new_uuid_v4());
}

std::filesystem::path zip_staging_path(const std::filesystem::path& pet_folder, std::string_view attempt_id) {
  return pet_folder / (std::string(kZipPrefix) + std::string(attempt_id));
}

std::filesystem::path extract_staging_path(const std::filesystem::path& pet_folder, std::string_view attempt_id) {
  return pet_folder / (std::string(kExtractPrefix) + std::string(attempt_id));
}

std::filesystem::path new_backup_path(const std::filesystem::path& pet_folder) {
  return pet_folder / (std::string(kPreviousPrefix) + new_uuid_v4());
}

std::filesystem::path new_upload_package_path(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return pet_folder / (std::string(kUploadPrefix) + std::string(clip_key) + "-" + new_uuid_v4() + ".zip");
}

std::filesystem::path new_deletion_staging_path(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return pet_folder / (std::string(kDeletePrefix) + std::string(clip_key) + "-" + new_uuid_v4());
}

// For display and JSON: once a byte has been replaced, the text no longer opens the file.
std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xc0) == 0x80;
    if (ok && len > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      std::uint32_t cp = c & (0x7f >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3f);
      // Smallest code point for each length, indexed by length. C0 80 decodes to 0, below 0x80,
      // and is refused as overlong.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      // Steps one byte only, so valid text right after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace quillow::clip_files
