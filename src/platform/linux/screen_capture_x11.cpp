/*
 * Copies a rectangle of the X desktop into 8-bit RGBA rows, top to bottom and without padding. The
 * given window serves only to find its root window, whose screen supplies the colour masks and
 * whose pixels are read. The image's depth then picks the pixel size and row padding from the
 * server's setup data, and each pixel is converted by a direct byte swap or through the masks. The
 * connection is borrowed and stays open, while replies are freed on every return path.
 */
#include <platform/screen_capture.h>

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <memory>

namespace quillow::platform {

namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Takes ownership of the error and frees it. A null error, as after a lost connection, is reported
// as code 0.
std::string x_error(const char* what, xcb_generic_error_t* error) {
  const int code = error ? error->error_code : 0;
  std::free(error);
  return std::string(what) + " failed (X error " + std::to_string(code) + ")";
}

// The result points into the connection's setup data: it must not be freed and lasts only as long
// as the connection.
const xcb_visualtype_t* visual_of(const xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id) return v.data;
    }
  }
  return nullptr;
}

// One colour channel of a pixel value scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // Mask 0x07e0 gives shift 5 and 6 bits. An empty mask gets shift 0, since countr_zero would
  // return 32, too far for a 32-bit shift.
  explicit Channel(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
  std::uint8_t of(std::uint32_t pixel) const {
    if (!bits) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    // Wide channels drop their low bits: 1023 of 10 bits becomes 255. Narrow ones are scaled with
    // rounding, so that full stays full: for 5 bits, 31 becomes 255 and 16 becomes (4080 + 15) /
    // 31 = 132.
    return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8)
                                               : (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> capture_desktop_area(NativeWindow any_window, DesktopArea area) {
  auto* c = static_cast<xcb_connection_t*>(any_window.connection);
  if (!c || !any_window.id) return std::unexpected(std::string("no native window"));
  // The size travels as 16-bit fields in the image request, so larger values must be refused
  // before the casts below.
  if (area.width == 0 || area.height == 0 || area.width > 0x7fff || area.height > 0x7fff)
    return std::unexpected(std::string("invalid capture area"));
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(any_window.id)), &error));
  if (!tree) return std::unexpected(x_error("finding the root window", error));
  const xcb_window_t root = tree->root;

  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = nullptr;
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
    if (it.data->root == root) screen = it.data;
  }
  if (!screen) return std::unexpected(std::string("the root window belongs to no screen"));
  const xcb_visualtype_t* visual = visual_of(screen, screen->root_visual);
  // Only these two classes describe a pixel by red, green and blue masks, on which the conversion
  // below rests.
  if (!visual || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
    return std::unexpected(std::string("the screen has no true-colour visual"));

  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(area.x),
                                        static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                                        static_cast<std::uint16_t>(area.height), ~0u),
                          &error));
  if (!image) return std::unexpected(x_error("reading the screen", error));

  // Depth counts the meaningful bits, not the storage: depth 24 is often held in 32 bits. If no
  // format matches, both stay 0 and the check below returns before pad is used as a divisor.
  int bpp = 0, pad = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == image->depth) bpp = f.data->bits_per_pixel, pad = f.data->scanline_pad;
  }
  if (bpp != 32 && bpp != 24 && bpp != 16)
    return std::unexpected("unsupported screen format (" + std::to_string(bpp) + " bits per pixel)");
  const std::size_t bytes_pp = static_cast<std::size_t>(bpp / 8);
  const std::size_t row_bits = std::size_t(area.width) * bpp;
  // Rows are padded to a multiple of pad bits: 5 pixels of 24 bits are 120 bits, rounded up to 128
  // with a pad of 32, so 16 bytes.
  const std::size_t stride = (row_bits + pad - 1) / pad * pad / 8;
  const std::uint8_t* data = xcb_get_image_data(image.get());
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  // Both loops index by stride and height alone, so this check is what keeps them inside the
  // reply.
  if (length < stride * area.height) return std::unexpected(std::string("the screen image is shorter than its size"));

  const bool msb = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  std::vector<std::uint8_t> out(std::size_t(area.width) * area.height * 4);
  std::uint8_t* o = out.data();
  if (bpp == 32 && !msb && red.mask == 0xff0000 && green.mask == 0xff00 && blue.mask == 0xff) {
    // The usual X server: B, G, R, pad in memory.
    for (std::uint32_t y = 0; y < area.height; ++y) {
      const std::uint8_t* p = data + y * stride;
      for (std::uint32_t x = 0; x < area.width; ++x, p += 4, o += 4) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = 255;
      }
    }
    return out;
  }
  for (std::uint32_t y = 0; y < area.height; ++y) {
    const std::uint8_t* p = data + y * stride;
    for (std::uint32_t x = 0; x < area.width; ++x, p += bytes_pp, o += 4) {
      std::uint32_t v = 0;
      // Builds the value from its most significant byte down, whatever the server's byte order: 34
      // 12 in LSB order and 12 34 in MSB order both give 0x1234.
      for (std::size_t b = 0; b < bytes_pp; ++b)
        v |= std::uint32_t(p[msb ? b : bytes_pp - 1 - b]) << (8 * (bytes_pp - 1 - b));
      o[0] = red.of(v);
      o[1] = green.of(v);
      o[2] = blue.of(v);
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace quillow::platform
