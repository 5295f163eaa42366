/*
 * Encodes a frame to PNG in memory with libspng, writes such bytes to disk, and reads a file back
 * as bytes for comparison.
 */
#include "png_fixture.h"

#include <core/file_read.h>

#include <spng.h>

#include <cstdlib>
#include <fstream>

namespace quillow::media_processing::testing {

std::vector<std::uint8_t> png_bytes(const Frame& f) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Must be set before encoding, so that the output collects in memory and needs no stream.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = f.width;
  ihdr.height = f.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, f.pixels.data(), f.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  int error = 0;
  auto* data = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<std::uint8_t> out(data, data + size);
  // The caller owns the buffer the library hands over; out already holds a copy.
  std::free(data);
  spng_ctx_free(ctx);
  return out;
}

void write_png(const std::filesystem::path& path, const Frame& frame) {
  const auto bytes = png_bytes(frame);
  // The temporary stream closes at the end of this statement, so the data is flushed before
  // returning.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Result<std::vector<std::uint8_t>> file_bytes(const std::filesystem::path& path) {
  QUILLOW_TRY(text, read_whole_file(path));
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace quillow::media_processing::testing
