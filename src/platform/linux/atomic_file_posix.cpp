/*
 * Replaces a file's content by writing a new file next to it and renaming that over the target.
 * The order carries the guarantee: write all, fsync, close, rename, then fsync the folder. Up to
 * the rename the target is untouched, and the failures handled after the staging file exists go
 * through give_up, which removes it.
 */
#include <platform/atomic_file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace quillow::platform {

namespace {

std::string failure(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// ".qw-" and 16 hex digits: it fits beside any name the folder can hold.
std::string staging_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char bytes[8] = {};
  for (std::size_t got = 0; got < sizeof bytes;) {
    const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // O_EXCL still keeps other files safe
    got += static_cast<std::size_t>(n);
  }
  std::string name = ".qw-";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::filesystem::path staging;
  int fd = -1;
  // Only a name already taken is worth another try; other errors, such as a missing folder, end
  // the loop at once with errno intact for the message.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    staging = folder / staging_name();
    fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(failure(path, errno));
  // The error comes in by value because close and unlink may change errno.
  const auto give_up = [&](int error) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(staging.c_str());
    return std::unexpected(failure(path, error));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    written += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so the new name never points at lost data.
  if (::fsync(fd) != 0) return give_up(errno);
  const int closed = ::close(fd);
  // Cleared even when close failed, so give_up does not close the number a second time.
  fd = -1;
  if (closed != 0) return give_up(errno);
  if (::rename(staging.c_str(), path.c_str()) != 0) return give_up(errno);
  // Makes the rename itself last through a crash. A failure here is not reported, since the new
  // content is already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quillow::platform
