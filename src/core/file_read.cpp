/*
 * Reads files through POSIX descriptors and turns failures into texts that begin with the path.
 * Both readers hold the descriptor in an Fd, so each return closes it. One grows its result chunk
 * by chunk up to a cap, the other fills a buffer of the requested size.
 */
#include <core/file_read.h>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillow {

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

std::string file_error(const std::filesystem::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path.string(), ec.message());
}

std::string errno_error(const std::filesystem::path& path, int error_number) {
  return file_error(path, std::error_code(error_number, std::generic_category()));
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  // The error text is built before f is destroyed, so closing cannot change errno first.
  if (f.fd < 0) return std::unexpected(errno_error(path, errno));
  std::string out;
  char buffer[8192];
  for (;;) {
    // One byte past the cap tells a file of exactly `max_bytes` from a longer one.
    const std::size_t room = max_bytes - out.size();
    // With a cap of 10 the first read asks for 11 bytes: 11 received means too long, while 10
    // leaves a room of 0 and a one-byte read that finds the end. Adding 1 only below the buffer
    // size also keeps the default cap from overflowing.
    const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t n = ::read(f.fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(path, errno));
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > room)
      return std::unexpected(fmt::format("{}: larger than {} bytes", path.string(), max_bytes));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t count) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(errno_error(path, errno));
  // All `count` bytes are allocated up front, whatever the file's length.
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    // A read may return fewer bytes than asked, so the loop continues at the offset reached.
    ssize_t n = ::read(f.fd, out.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace quillow
