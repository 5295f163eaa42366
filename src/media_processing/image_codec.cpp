/*
 * Converts between RGBA frames and PNG or WebP data, using libspng for reading PNG and libwebp for
 * both directions of WebP. PNG decoding checks the header's dimensions before it allocates pixels,
 * and reports a failure kind that the file variant turns into text. WebP writing streams the
 * encoder's output straight into the file, so a failed encode can leave a partial file for the
 * caller to remove. Library contexts and files are held by owning pointers, while libwebp pictures
 * and pixel buffers are freed by hand.
 */
#include <media_processing/image_codec.h>

#include <core/file_read.h>

#include <spng.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace quillow::media_processing {
namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_text(int error) { return std::strerror(error); }

// libwebp calls this for each piece of output. Returning 0 on a short write makes WebPEncode fail
// with VP8_ENC_ERROR_BAD_WRITE; an empty piece counts as written.
int write_to_file(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* file = static_cast<std::FILE*>(picture->custom_ptr);
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

const char* webp_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE: return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    default: return "encoding failed";
  }
}

}  // namespace

bool looks_like_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length test must come first, since memcmp reads eight bytes. Shorter input is simply not a
  // PNG.
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::expected<Frame, PngError> decode_png(std::span<const std::uint8_t> bytes, const PngLimits& limits) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(PngError{PngFailure::decode, "out of memory"});
  // Ancillary chunks are bounded too, so a hostile file cannot make the
  // decoder hold large text or profile chunks.
  spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 24);
  // A checksum mismatch is an error in critical and ancillary chunks alike, so damaged data is
  // refused, not decoded as far as possible.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0)
    return std::unexpected(PngError{PngFailure::decode, spng_strerror(rc)});
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
    return std::unexpected(PngError{PngFailure::decode, spng_strerror(rc)});
  // Multiplied in 64 bits, because 70000 x 70000 is 4,900,000,000 and would wrap to 605,032,704 in
  // 32 bits, which could slip under the limit. This check must stay ahead of the resize below.
  const std::uint64_t pixels = std::uint64_t(ihdr.width) * ihdr.height;
  if (pixels == 0) return std::unexpected(PngError{PngFailure::empty, {}});
  if (pixels > limits.max_pixels) return std::unexpected(PngError{PngFailure::too_large, {}});
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0)
    return std::unexpected(PngError{PngFailure::decode, spng_strerror(rc)});
  Frame frame;
  frame.width = ihdr.width;
  frame.height = ihdr.height;
  frame.pixels.resize(size);
  // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without it, images that store
  // transparency that way would come out opaque.
  if (int rc = spng_decode_image(ctx.get(), frame.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc != 0)
    return std::unexpected(PngError{PngFailure::decode, spng_strerror(rc)});
  return frame;
}

std::expected<Frame, std::string> decode_png_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Keyed frames are at most 512 pixels a side; the strip limit is generous.
  auto frame = decode_png(byte_span(*bytes));
  if (!frame) {
    // Only the decode kind carries a text of its own; the other two get their wording here.
    switch (frame.error().kind) {
      case PngFailure::empty: return std::unexpected(std::string("image has no pixels"));
      case PngFailure::too_large: return std::unexpected(std::string("image is too large"));
      case PngFailure::decode: return std::unexpected(frame.error().text);
    }
  }
  return std::move(*frame);
}

std::expected<void, WebpWriteError> write_webp_file(const std::filesystem::path& path, const Frame& frame) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected(WebpWriteError{WebpWriteFailure::create, system_text(errno)});
  // The stream uses this buffer until it is closed, so it must outlive the file. One per thread is
  // enough because a call closes its file before returning, and parallel workers do not share it.
  static thread_local char buffer[8192];
  std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);

  WebPConfig config;
  WebPPicture picture;
  // The preset fills the whole config, so it has to run before the fields set below. In lossless
  // mode the 70 steers compression effort, not loss of quality.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70.0f) || !WebPPictureInit(&picture))
    return std::unexpected(WebpWriteError{WebpWriteFailure::encode, "codec version mismatch"});
  config.lossless = 1;
  // Keep the colour under transparent pixels, so the file decodes to exactly
  // the pixels given.
  config.exact = 1;
  // Lossless encoding works on ARGB samples, so the import must not convert to YUV, which would
  // change colours.
  picture.use_argb = 1;
  picture.width = int(frame.width);
  picture.height = int(frame.height);
  picture.writer = write_to_file;
  picture.custom_ptr = file.get();
  // The last argument is the row stride in bytes: a 512-pixel row takes 2048. The import reads
  // height rows of that length, so the frame's buffer must really have that size.
  if (!WebPPictureImportRGBA(&picture, frame.pixels.data(), int(frame.width) * 4)) {
    WebPPictureFree(&picture);
    return std::unexpected(WebpWriteError{WebpWriteFailure::encode, webp_error_text(picture.error_code)});
  }
  const int ok = WebPEncode(&config, &picture);
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) return std::unexpected(WebpWriteError{WebpWriteFailure::encode, webp_error_text(error)});
  // A failed final flush is caught by the read-back of the file.
  std::fclose(file.release());
  return {};
}

std::expected<Frame, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
  int width = 0, height = 0;
  std::uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
  if (!pixels) return std::unexpected(std::string("not a decodable WebP image"));
  Frame frame;
  frame.width = std::uint32_t(width);
  frame.height = std::uint32_t(height);
  // The pixels belong to libwebp, so they are copied into the frame and then released with
  // WebPFree.
  frame.pixels.assign(pixels, pixels + std::size_t(width) * height * 4);
  WebPFree(pixels);
  return frame;
}

std::expected<ImageSize, std::string> decode_webp_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  int width = 0, height = 0;
  const auto view = byte_span(*bytes);
  // Decodes the whole image although only its size is returned, because reading the header alone
  // would miss truncated or damaged pixel data.
  std::uint8_t* pixels = WebPDecodeRGBA(view.data(), view.size(), &width, &height);
  if (!pixels) return std::unexpected(std::string("not a decodable WebP image"));
  WebPFree(pixels);
  return ImageSize{std::uint32_t(width), std::uint32_t(height)};
}

}  // namespace quillow::media_processing
