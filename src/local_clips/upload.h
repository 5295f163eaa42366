#pragma once

#include <core/app.h>

#include <optional>
#include <string>

namespace quillow::local_clips {

struct ActionZipUpload {
  std::string pet_id;
  std::string clip_key;
  std::string manifest_path;  // the installed clip's playable path
  std::optional<std::string> task_id;
};

// Starts the upload of an installed clip as a detached task; nobody waits
// for it and its outcome is only a debug line.
void spawn_action_zip_upload(AppHandle app, ActionZipUpload upload);

// Packs the clip into <pet>/.upload-<key>-<uuid>.zip, prepares, PUTs the
// package (https only, the media client's time-outs), finalizes and records
// the package URL in the row and in the cached private pet list. Stops with
// "account changed" when the signed-in account changes before the PUT, the
// finalize or the recording. The package file is always removed.
Result<> upload_action_zip(App& app, const ActionZipUpload& upload);

// A presigned URL for a debug line: scheme, host and path, no query.
std::string redacted_url(std::string_view url);

}  // namespace quillow::local_clips
