/*
 * Unpacks a clip package from a ZIP into a folder, checking each file entry's name and kind before
 * it is written and its checksum afterwards. The public readers only wrap their input in a libzip
 * source and pass it to extract, which empties the folder, opens the archive and walks the entries
 * in index order. A file entry goes through entry_name_parts, make_parent_folders and copy_entry,
 * while a set of names and a byte total carry over from entry to entry. The manifest is read last,
 * because entries that are each valid can still form an invalid clip.
 */
#include <clip_files/playable_zip.h>

#include <clip_files/file_util.h>
#include <clip_files/manifest.h>

#include <zip.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillow::clip_files {

namespace {

// Discarding instead of closing ends the archive with nothing written back, and releases the
// source it owns.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Result<> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Compares the part up to its first dot, upper-cased: "nul.txt" gives NUL and "Com1.tar.gz" gives
// COM1, both reserved, while COM0 and COM10 are ordinary names.
bool is_reserved_device_name(std::string_view part) {
  auto stem = part.substr(0, part.find('.'));
  std::string upper;
  for (char c : stem) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// A Unix-made entry whose mode says symbolic link.
bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  constexpr zip_uint32_t kLinkBits = 0120000;
  // The high 16 bits hold the Unix mode. 0120777 keeps both link bits under the mask; a regular
  // 0100644 keeps only 0100000 and is no link.
  return opsys == ZIP_OPSYS_UNIX && attributes != 0 && ((attributes >> 16) & kLinkBits) == kLinkBits;
}

// Creates the folders of `parts` (all but the last) below `root`, refusing
// anything there that is not a real folder, so no link is ever followed.
Result<std::filesystem::path> make_parent_folders(const std::filesystem::path& root,
                                                  const std::vector<std::string>& parts) {
  auto path = root;
  // Stops before the last part, the file name: {walk, a, 0.webp} makes walk and walk/a. `parts`
  // must not be empty, since its last element is read at the end.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path /= parts[i];
    struct stat st {};
    // lstat describes the name itself, so a link that points to a folder is refused with ENOTDIR
    // and not entered.
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_error(path, ENOTDIR));
      continue;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno_error(path, errno));
  }
  return path / parts.back();
}

// Adds to `total` as bytes arrive, so the caller must pass the same counter for each entry; the
// size stated in the archive is not consulted.
Result<> copy_entry(zip_file_t* entry, const std::filesystem::path& output, std::uint32_t expected_crc,
                    std::uint64_t& total) {
  Fd out{::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (out.fd < 0) return std::unexpected(errno_error(output, errno));
  std::array<char, kZipCopyBuffer> buffer;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      // libzip checks a stored entry's CRC itself on the last read.
      if (zip_error_code_zip(zip_file_get_error(entry)) == ZIP_ER_CRC) return fail(kZipBadChecksum);
      return std::unexpected(std::string(zip_file_strerror(entry)));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the chunk is written: a total of exactly 125829120 passes, one byte more ends
    // the copy.
    if (total > kMaxZipTotalBytes) return fail(kZipTooLarge);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    // write may take fewer bytes than asked or be interrupted by a signal, so it resumes at `done`
    // until the chunk is out.
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno_error(output, errno));
      done += w;
    }
  }
  // The CRC covers the whole entry, so it can be judged only after the last read. An empty entry
  // compares the starting value 0.
  if (static_cast<std::uint32_t>(crc) != expected_crc) return fail(kZipBadChecksum);
  return {};
}

// Takes over `source`. Until the archive opens, each early return must free it; once open, the
// archive owns it and a second free would corrupt memory.
Result<std::filesystem::path> extract(zip_source_t* source, const std::filesystem::path& extraction_folder,
                                      std::string_view action_key) {
  // The folder first: a source that cannot be opened still leaves it fresh.
  if (auto removed = remove_no_follow(extraction_folder); !removed) {
    zip_source_free(source);
    return std::unexpected(removed.error());
  }
  std::error_code ec;
  std::filesystem::create_directories(extraction_folder, ec);
  if (ec) {
    zip_source_free(source);
    return std::unexpected(file_error(extraction_folder, ec));
  }
  zip_error_t error;
  zip_error_init(&error);
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::unexpected(std::string(kInvalidZip));
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(std::string(kInvalidZip));
  // Folder entries count too, so 10,001 is just enough for manifest.json and the 10,000 frames it
  // may list.
  if (static_cast<std::uint64_t>(count) > kMaxZipEntries) return std::unexpected(std::string(kZipTooManyFiles));

  // Holds split names, not raw ones, so "walk/a.webp" and "walk//a.webp" count as the same file.
  std::set<std::vector<std::string>> seen;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip flags in `valid` which fields it filled in, so a field is used only after its bit.
    // The CRC is required because copy_entry compares against it.
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_STRICT, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_COMP_METHOD) || st.comp_method != ZIP_CM_STORE ||
        ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) ||
        !(st.valid & ZIP_STAT_CRC)) {
      return std::unexpected(std::string(kZipEntryUnreadable));
    }
    // Raw data: libzip never inflates; stored is all that is accepted anyway.
    Entry entry(zip_fopen_index(archive.get(), i, ZIP_FL_COMPRESSED));
    if (!entry) return std::unexpected(std::string(kZipEntryUnreadable));
    const std::string_view name = st.name;
    // A folder entry creates nothing; folders appear when a file below them needs one, so an empty
    // folder leaves no trace.
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    if (is_symlink_entry(archive.get(), i)) return std::unexpected(std::string(kZipSymlink));
    auto parts = entry_name_parts(name);
    if (!parts) return std::unexpected(parts.error());
    // Asks for the action folder and a name below it, which also makes element 0 exist for the key
    // test that follows.
    if (parts->size() < 2) return std::unexpected(std::string(kZipNotUnderAction));
    if ((*parts)[0] != action_key) return std::unexpected(std::string(kZipKeyMismatch));
    // Must come before the output is opened, because O_TRUNC would wipe the first copy.
    if (!seen.insert(*parts).second) return std::unexpected(std::string(kZipDuplicate));
    auto output = make_parent_folders(extraction_folder, *parts);
    if (!output) return std::unexpected(output.error());
    if (auto copied = copy_entry(entry.get(), *output, st.crc, total); !copied) return std::unexpected(copied.error());
  }
  // Only success matters here; the clip that was read is dropped.
  if (auto clip = read_clip_manifest_in(extraction_folder, action_key); !clip) return std::unexpected(clip.error());
  return extraction_folder / std::string(action_key);
}

}  // namespace

Result<std::vector<std::string>> entry_name_parts(std::string_view name) {
  auto refused = [] { return std::unexpected(std::string(kZipPathNotAllowed)); };
  if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return refused();
  if (name.starts_with('/') || name.starts_with('\\')) return refused();
  std::vector<std::string> parts;
  std::size_t start = 0;
  // After the last part `start` is one past the end, which stops the loop. "walk\.\0.webp" yields
  // walk, drops ".", then yields 0.webp; an empty name yields an empty list.
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    start = end + 1;
    // Must precede the next test, which would refuse "." for ending in a dot.
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.ends_with('.') || part.ends_with(' ') || is_reserved_device_name(part)) return refused();
    parts.emplace_back(part);
  }
  return parts;
}

Result<std::filesystem::path> read_playable_zip(std::span<const std::byte> archive,
                                                const std::filesystem::path& extraction_folder,
                                                std::string_view action_key) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the caller, and libzip reads them in place, so they must stay
  // valid until extract returns. If this call fails, the extraction folder has not been touched.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::unexpected(std::string(kInvalidZip));
  return extract(source, extraction_folder, action_key);
}

Result<std::filesystem::path> read_playable_zip_file(const std::filesystem::path& archive_file,
                                                     const std::filesystem::path& extraction_folder,
                                                     std::string_view action_key) {
  zip_error_t error;
  zip_error_init(&error);
  // Start 0 and length -1 take the file from its beginning to its end.
  zip_source_t* source = zip_source_file_create(archive_file.c_str(), 0, -1, &error);
  zip_error_fini(&error);
  if (!source) return std::unexpected(std::string(kInvalidZip));
  return extract(source, extraction_folder, action_key);
}

}  // namespace quillow::clip_files
