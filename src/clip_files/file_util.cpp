/*
 * Replaces, removes and flushes files so that a crash or a link on the way does no harm to the
 * user's files. A replacement is recorded, written under a staging name, flushed, renamed over the
 * target and then struck from the record, in that order. Failures along the way pass through one
 * cleanup step, which also rewrites the staging name in the error text.
 */
#include <clip_files/file_util.h>

#include <clip_files/layout.h>
#include <clip_files/staging_record.h>
#include <core/crypto.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillow::clip_files {

// With staging "/p/.x" and known "clip", "/p/.x/a.webp: bad" becomes "clip: a.webp: bad". Paths
// below the folder go first, since replacing the bare folder name would break them up.
std::string as_user_knows(std::string text, const std::filesystem::path& staging, std::string_view known) {
  const std::string folder = staging.string();
  if (folder.empty()) return text;
  bool inside = false;
  const std::string below = folder + "/";
  for (auto at = text.find(below); at != std::string::npos; at = text.find(below, at)) {
    text.erase(at, below.size());
    inside = true;
  }
  // The search resumes after the inserted text, so a `known` that itself contains the folder's
  // name cannot loop forever.
  for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at + known.size())) {
    text.replace(at, folder.size(), known);
  }
  return inside ? std::string(known) + ": " + text : text;
}

Result<> replace_file_via_staging(StagingRecord& record, const std::filesystem::path& target,
                                  const std::function<Result<>(const std::filesystem::path& staging)>& write) {
  std::error_code absolute_ec;
  // Made absolute so that the recorded entry does not depend on the working directory.
  const StagingEntry entry{std::filesystem::absolute(target, absolute_ec), new_uuid_v4()};
  if (absolute_ec) return std::unexpected(file_error(target, absolute_ec));
  const auto staging = staging_path(entry);
  // Recorded before the file is created: a crash between the two leaves an entry without a file,
  // not a file nobody knows of.
  if (auto listed = record.add(entry); !listed) return listed;
  {
    Fd f{::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (f.fd < 0) {
      // Kept at once, as removing the record entry may change errno.
      const int code = errno;
      record.remove(entry);
      return std::unexpected(errno_error(entry.target, code));
    }
  }
  auto discard = [&](std::string text) -> Result<> {
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    record.remove(entry);
    // The user chose `target`; the staging name means nothing to them.
    return std::unexpected(as_user_knows(std::move(text), staging, entry.target.string()));
  };
  if (auto written = write(staging); !written) return discard(written.error());
  {
    // Opened again: a writer may have put a new file under the name.
    Fd f{::open(staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    // Flushed before the rename; otherwise a crash could leave the target's name on content that
    // never reached the disk.
    if (f.fd < 0 || ::fsync(f.fd) != 0) return discard(errno_error(entry.target, errno));
  }
  std::error_code ec;
  std::filesystem::rename(staging, target, ec);
  if (ec) return discard(file_error(target, ec));
  sync_folder(target.parent_path());
  record.remove(entry);
  return {};
}

Result<> remove_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return {};
  // remove_all does not follow links inside the tree, and symlink_status
  // above keeps a link at `path` itself from being entered.
  if (status.type() == std::filesystem::file_type::directory) std::filesystem::remove_all(path, ec);
  else std::filesystem::remove(path, ec);
  // An entry that vanished in the meantime counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(file_error(path, ec));
  return {};
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  Fd f{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd >= 0) (void)::fsync(f.fd);
}

}  // namespace quillow::clip_files
