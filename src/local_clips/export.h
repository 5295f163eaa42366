#pragma once

#include <core/app.h>
#include <core/file_dialogs.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillow::local_clips {

inline constexpr std::uint64_t kMaxVideoDownloadBytes = 512ull * 1024 * 1024;

// Trimmed, then every character but ASCII letters, digits, "-", "." and "_"
// becomes one "_", leading dots removed; none when nothing is left.
std::optional<std::string> sanitize_file_name(std::string_view text);

struct FileFilter {
  std::string name;
  std::string extension;
  bool operator==(const FileFilter&) const = default;
};
// By the last extension: webm → WebM, png → PNG, anything else → MP4.
FileFilter file_filter_for_name(std::string_view file_name);

// Asks the registered dialogs, starting in the Downloads folder when it
// exists; the dialog belongs to the window labelled `owner_window` (none
// when empty). Never call it on the main thread.
Result<std::optional<std::filesystem::path>> show_save_dialog(App& app, const std::string& default_name,
                                                              const FileFilter& filter,
                                                              std::string_view owner_window = {});

// The record of the exports' staging files, in the local data folder.
inline constexpr std::string_view kStagingRecordName = "export-staging.json";

// Registers the record with what an earlier run left in it, and removes
// those leftovers on the blocking pool.
Result<> set_up_staging_record(App& app);

// A download that got no answer (no connection, a time-out); what the
// transport said goes to the log.
inline constexpr std::string_view kDownloadNetworkError = "Download failed: network error";

// The command bodies: the chosen path as text, null when cancelled. Each
// writes a staging file beside the chosen one and renames it over it only
// once the whole file is there: a failure leaves an existing file untouched.
// `owner_window` is the window that asked.
Result<Json> export_local_action_raw(App& app, std::string_view pet_id, std::string_view clip_key,
                                     std::string_view owner_window = {});
Result<Json> export_local_action_zip(App& app, std::string_view pet_id, std::string_view clip_key,
                                     std::string_view owner_window = {});
// https only, no redirects, streamed to the staging file; a body past
// `max_bytes` is refused.
Result<Json> download_pet_action_video(App& app, std::string_view url, std::string_view file_name,
                                       std::string_view owner_window = {},
                                       std::uint64_t max_bytes = kMaxVideoDownloadBytes);

}  // namespace quillow::local_clips
