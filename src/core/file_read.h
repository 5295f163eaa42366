#pragma once

#include <core/result.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quillow {

// Closes the POSIX file descriptor it holds (-1: none) when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int descriptor = -1) : fd(descriptor) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

// "<path>: <the system's text>"
std::string file_error(const std::filesystem::path& path, const std::error_code& ec);
std::string errno_error(const std::filesystem::path& path, int error_number);

// The one whole-file reader. A file longer than `max_bytes` is refused
// ("<path>: larger than N bytes") once that much is read, so outside data
// cannot fill memory; other failures are file_error texts. Interrupted reads
// are repeated.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Up to `count` bytes from the start of the file (fewer when it is shorter).
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t count);

// The bytes of a text read from a file, as decoders take them.
inline std::span<const std::uint8_t> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace quillow
