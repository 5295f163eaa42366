/*
 * Packs a clip folder into a ZIP whose bytes depend on the clip key and the files' names and
 * contents, not on the time or the listing order. build_action_zip gets the names from
 * collect_clip_files, sorts them and queues each file with fixed metadata; zip_close does the
 * writing. set_version_made_by then reopens the finished file and patches it in place, so it has
 * to run last.
 */
#include <clip_files/zip_writer.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <platform/atomic_file.h>

#include <core/text.h>

#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace quillow::clip_files {

namespace {

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

constexpr zip_uint16_t kDosTime = 0x0000;  // 00:00:00
// Packed as (year - 1980) << 9 | month << 5 | day: 0 << 9 | 1 << 5 | 1 = 0x0021. Month and day
// count from 1, so zero is no date.
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
// Octal: 0100000 marks a regular file, 0644 its permissions. The mode belongs in the upper half of
// the external attributes, so 0x81A4 goes in as 0x81A40000.
constexpr zip_uint32_t kRegularFileMode = 0100644;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened before the shift, which as a plain int could reach the sign bit. Bytes
// 50 4b 05 06 give 0x4b50 | 0x0605 << 16 = 0x06054b50.
std::uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }

// libzip writes its own version (6.3) into "version made by"; packages say
// Unix, 1.0 (0x030A), so each central record's field is set in place.
Result<> set_version_made_by(const std::filesystem::path& output) {
  int fd = ::open(output.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(output, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const off_t size = ::lseek(fd, 0, SEEK_END);
  unsigned char end[22];
  // Without an archive comment the end record is exactly the last 22 bytes; a trailing comment
  // would make this check fail.
  if (size < 22 || ::pread(fd, end, sizeof end, size - 22) != 22 || le32(end) != 0x06054b50) {
    return std::unexpected(std::string("i/o error"));
  }
  off_t offset = le32(end + 16);
  for (std::uint16_t i = 0, count = le16(end + 10); i < count; ++i) {
    unsigned char record[46];
    if (::pread(fd, record, sizeof record, offset) != 46 || le32(record) != 0x02014b50) {
      return std::unexpected(std::string("i/o error"));
    }
    static constexpr unsigned char kMadeBy[2] = {0x0a, 0x03};
    if (::pwrite(fd, kMadeBy, 2, offset + 4) != 2) return std::unexpected(errno_error(output, errno));
    // A central record is 46 fixed bytes, then name, extra field and comment, with their lengths
    // at 28, 30 and 32. An 8-byte name with nothing after it puts the next record 54 bytes on.
    offset += 46 + le16(record + 28) + le16(record + 30) + le16(record + 32);
  }
  return {};
}

}  // namespace

// A folder that cannot be opened gives an empty list, not an error, so build_action_zip probes the
// folder itself first.
std::vector<std::string> collect_clip_files(const std::filesystem::path& clip_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(clip_folder, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    if (!std::filesystem::is_regular_file(it->path(), status_ec) || status_ec) continue;
    auto name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    if (name == kManifestFileName || name.ends_with(".webp")) names.push_back(std::move(name));
  }
  return names;
}

Result<std::size_t> build_action_zip(const std::filesystem::path& output, std::string_view clip_key,
                                     const std::filesystem::path& clip_folder) {
  // Created (and emptied) before anything else, as the caller expects a file there.
  {
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_error(output, errno));
    ::close(fd);
  }
  int error = 0;
  std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_open(output.c_str(), ZIP_TRUNCATE, &error));
  if (!archive) return std::unexpected(std::string("i/o error"));

  std::error_code ec;
  if (!std::filesystem::is_regular_file(clip_folder / std::string(kManifestFileName), ec)) {
    return std::unexpected(std::string(kNotInstalledLocally));
  }
  std::filesystem::directory_iterator probe(clip_folder, ec);
  if (ec) return std::unexpected(file_error(clip_folder, ec));

  auto names = collect_clip_files(clip_folder);
  // Listing order varies between file systems. The comparison is by bytes, so "10.webp" comes
  // before "2.webp".
  std::stable_sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto path = clip_folder / name;
    // libzip reads the file when the archive is written; open it now so a
    // file that cannot be read fails with the system's text.
    if (auto readable = read_file_head(path, 1); !readable) return std::unexpected(readable.error());
    zip_error_t source_error;
    zip_error_init(&source_error);
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &source_error);
    zip_error_fini(&source_error);
    if (!source) return std::unexpected(errno_error(path, EIO));
    const auto entry_name = std::string(clip_key) + "/" + name;
    zip_int64_t index = zip_file_add(archive.get(), entry_name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it must be
      // freed here.
      zip_source_free(source);
      return std::unexpected(std::string("i/o error"));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), i, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(archive.get(), i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) != 0) {
      return std::unexpected(std::string("i/o error"));
    }
  }
  // zip_close writes every entry, the central directory and the end record.
  if (names.empty()) {
    // libzip deletes an archive left without entries; write the bare end record.
    archive.reset();
    // The signature, then 18 zero bytes: no entries, a directory of size zero and no comment.
    static constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};
    if (auto written = platform::write_file_atomically(output, std::string_view(kEmptyArchive, sizeof kEmptyArchive));
        !written) {
      return std::unexpected(written.error());
    }
    return std::size_t{0};
  }
  // zip_close frees the archive on success but not on failure, so the unique_ptr gives it up
  // first. The failure path copies the error text before it discards the archive that owns it.
  zip_t* raw = archive.release();
  if (zip_close(raw) != 0) {
    // The writer's own words carry the cause (a full disk, a lost folder).
    std::string cause = zip_error_strerror(zip_get_error(raw));
    zip_discard(raw);
    return std::unexpected(fmt::format("{}: i/o error ({})", output.string(), cause));
  }
  if (auto patched = set_version_made_by(output); !patched) return std::unexpected(patched.error());
  return names.size();
}

}  // namespace quillow::clip_files
