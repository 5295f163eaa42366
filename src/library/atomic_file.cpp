/*
 * Replaces files through a randomly named staging file and reads whole files into memory. Failures
 * come back as text with the path; a failed write or rename also removes the staging file.
 */
#include <library/atomic_file.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace quillow::library {

namespace {
// Reads errno, so it has to run before cleanup calls such as close and unlink, which may change
// it.
std::string system_error(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string random_suffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  // The static makes libsodium's setup run once, before the first random bytes are drawn.
  static const int ready = sodium_init();
  (void)ready;
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: byte 0xAF gives "af", and 8 bytes give 16 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}
}  // namespace

Result<> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // Staged in the same folder because a rename cannot cross file systems.
  const auto staging = path.parent_path() / ("." + path.filename().string() + ".tmp-" + random_suffix());
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error("cannot create", staging));
  std::size_t written = 0;
  // One write may accept only part of the bytes, so the loop continues from the count so far.
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = system_error("cannot write", staging);
      ::close(fd);
      ::unlink(staging.c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so the new name never points at lost data.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto error = system_error("cannot flush", staging);
    ::unlink(staging.c_str());
    return std::unexpected(error);
  }
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    auto error = system_error("cannot replace", path);
    ::unlink(staging.c_str());
    return std::unexpected(error);
  }
  // Flushing the folder makes the rename itself durable. Its failure is ignored, as the new
  // content is already in place.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return text;
}

}  // namespace quillow::library
