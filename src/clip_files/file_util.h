#pragma once

#include <core/file_read.h>
#include <core/result.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillow::clip_files {

// An error text as the user knows its files: a path below the staging folder
// loses the folder's part and `known` (the clip, the package) goes in front;
// the staging folder itself is called `known`.
std::string as_user_knows(std::string text, const std::filesystem::path& staging, std::string_view known);

class StagingRecord;

// Has `write` fill a fresh staging file beside `target` (created empty, the
// name is its own), flushes it and renames it over `target`, so `target`
// only ever holds its old content or the whole new file. On a failure the
// staging file is removed and `target` is left as it was; the error names
// `target`, never the staging file. The staging file is listed in `record`
// while it exists, for a start after a crash.
Result<> replace_file_via_staging(StagingRecord& record, const std::filesystem::path& target,
                                  const std::function<Result<>(const std::filesystem::path& staging)>& write);

// Removes what is at `path` without following links: a link is removed as a
// link, a real folder with everything in it. Nothing there is success.
Result<> remove_no_follow(const std::filesystem::path& path);

// True when something is at `path`, links not followed (a dangling link counts).
bool entry_exists(const std::filesystem::path& path);

// Flushes a folder's entries (after renames in it) to disk; failures ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quillow::clip_files
