/*
 * Builds a complete ZIP archive in memory from a list of entry descriptions. make_zip makes one
 * pass over the entries, growing two strings side by side: local headers with their data, and the
 * central directory that repeats the same fields. The directory is then appended and closed by the
 * end record. Nothing is checked or compressed, so contradictory fields reach the bytes as given.
 */
#pragma once

// Hand-made ZIP archives for the reader's refusals: every header field is
// chosen by the test, so any fault can be built.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillow::clip_files::testing {

// The defaults describe a stored regular file with mode 0644, whose Unix mode sits in the high
// half of external. A test overrides just the field it wants wrong.
struct ZipEntrySpec {
  std::string name;
  std::string data;
  std::uint16_t method = 0;        // 0 stored, 8 deflate (data is then taken as already compressed)
  std::uint16_t flags = 0;         // general-purpose bits
  std::uint16_t made_by = 0x030A;  // high byte: host
  std::uint32_t external = 0100644u << 16;
  std::int64_t crc = -1;                    // -1: the data's own
  std::uint32_t uncompressed = 0xffffffff;  // 0xffffffff: the data's length
};

// Low byte first, as ZIP requires: 0x0304 is written as 04 03.
inline void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

inline std::string make_zip(const std::vector<ZipEntrySpec>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    // The default checksum covers data as given, so a deflate entry needs crc and uncompressed set
    // by hand to describe its inflated content.
    const auto crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc)
                                : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                   static_cast<uInt>(e.data.size())));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto usize = e.uncompressed == 0xffffffff ? size : e.uncompressed;
    // One writer serves both header kinds, so the fields they share cannot drift apart; the local
    // flag adds what the directory alone carries.
    auto header = [&](std::string& h, bool local) {
      put32(h, local ? 0x04034b50 : 0x02014b50);
      if (!local) put16(h, e.made_by);
      put16(h, 10);
      put16(h, e.flags);
      put16(h, e.method);
      put16(h, 0);
      put16(h, 0x21);
      put32(h, crc);
      put32(h, size);
      put32(h, usize);
      put16(h, static_cast<std::uint16_t>(e.name.size()));
      put16(h, 0);
      if (!local) {
        put16(h, 0);
        put16(h, 0);
        put16(h, 0);
        put32(h, e.external);
        // Offset was taken before the local header was written, so it points at that header's
        // signature.
        put32(h, offset);
      }
      h += e.name;
    };
    header(out, true);
    out += e.data;
    header(central, false);
  }
  // Must be read before the directory is appended, as the end record stores where the directory
  // starts.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace quillow::clip_files::testing
