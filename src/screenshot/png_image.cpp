/*
 * Converts between raw RGBA images and PNG bytes. Encoding drives libspng directly: check the
 * image, set the options and header, encode into the library's memory, then copy the result out.
 * Decoding goes through the media_processing reader, with its failure kinds mapped to texts.
 */
#include "screenshot/png_image.h"

#include <media_processing/image_codec.h>

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace quillow::screenshot {

namespace {
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, PngSettings settings) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("image has no pixels"));
  // Four bytes per pixel with no row padding: a 10 x 5 image needs exactly 200 bytes. The cast
  // comes first so that the product is computed in size_t.
  if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("image size does not match its pixels"));
  // The smart pointer frees the context on every return below, failed ones included.
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  // Without this option libspng has no output buffer to hand back; it must be set before encoding
  // starts.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // A negative level leaves the option unset, which keeps the codec's default, as kCodecDefaultPng
  // wants.
  if (settings.level >= 0) spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings.level);
  if (settings.up_filter) spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return std::unexpected(std::string(spng_strerror(rc)));
  // SPNG_FMT_PNG says the pixels already have the layout the header declares, so none are
  // converted. SPNG_ENCODE_FINALIZE completes the file with its end chunk.
  if (int rc =
          spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
      rc != 0)
    return std::unexpected(std::string(spng_strerror(rc)));
  std::size_t size = 0;
  int rc = 0;
  // libspng passes ownership of this buffer to the caller, who releases it with free(); the
  // context's own cleanup does not cover it.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &rc), &std::free);
  if (!buffer) return std::unexpected(std::string(spng_strerror(rc)));
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

Result<RgbaImage> decode_png_image(std::span<const std::uint8_t> bytes) {
  auto frame = media_processing::decode_png(bytes);
  if (!frame) {
    switch (frame.error().kind) {
      // Two failure kinds get fixed texts here; a decode failure leaves the switch and returns the
      // reader's own text.
      case media_processing::PngFailure::empty: return std::unexpected(std::string("image has no pixels"));
      case media_processing::PngFailure::too_large: return std::unexpected(std::string("image is too large"));
      case media_processing::PngFailure::decode: break;
    }
    return std::unexpected(frame.error().text);
  }
  return RgbaImage{frame->width, frame->height, std::move(frame->pixels)};
}

}  // namespace quillow::screenshot
