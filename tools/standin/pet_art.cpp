// Demo art of the stand-in, drawn from simple shapes: our own, made at run time.
#include "pet_art.h"

#include <spng.h>
#include <webp/encode.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace standin {

namespace {

// Draws a pet from ellipses and triangles and packs the frames as PNG, WebP or a ZIP clip.
// draw_pet_frame() paints on a Canvas, whose pixels are RGBA bytes in rows from the top, and hands
// the buffer to one of the encoders. playable_zip() does this for each frame of a clip and adds a
// manifest that lists the frames in order. The art depends only on the arguments, so the same pet,
// action and frame give the same picture. The encoders and the ZIP writer throw when a library
// call they check fails.
struct Canvas {
  int size;
  std::vector<std::uint8_t> px;
  // Zero bytes mean full transparency, so whatever no shape touches stays see-through.
  explicit Canvas(int s) : size(s), px(static_cast<std::size_t>(s) * s * 4, 0) {}

  void put(int x, int y, std::uint32_t rgb) {
    // Clipping here lets the shapes run over the edge without checks of their own.
    if (x < 0 || y < 0 || x >= size || y >= size) return;
    auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
    p[0] = (rgb >> 16) & 0xFF;
    p[1] = (rgb >> 8) & 0xFF;
    p[2] = rgb & 0xFF;
    p[3] = 0xFF;
  }
  void ellipse(double cx, double cy, double rx, double ry, std::uint32_t rgb) {
    for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry); ++y) {
      for (int x = static_cast<int>(cx - rx); x <= static_cast<int>(cx + rx); ++x) {
        // Distances are measured in radii, so 1.0 is the rim. With rx 30, a pixel 15 to the right
        // of the centre has dx 0.5.
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        if (dx * dx + dy * dy <= 1.0) put(x, y, rgb);
      }
    }
  }
  void triangle(double ax, double ay, double bx, double by, double cx, double cy, std::uint32_t rgb) {
    const int x0 = static_cast<int>(std::min({ax, bx, cx})), x1 = static_cast<int>(std::max({ax, bx, cx}));
    const int y0 = static_cast<int>(std::min({ay, by, cy})), y1 = static_cast<int>(std::max({ay, by, cy}));
    // The sign tells on which side of the line from q to r the point p lies. A pixel is inside
    // when the three signs do not mix, so the corners may come in either order, and a 0 on an edge
    // counts as inside.
    auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
      return (px - rx) * (qy - ry) - (qx - rx) * (py - ry);
    };
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double d1 = side(x, y, ax, ay, bx, by), d2 = side(x, y, bx, by, cx, cy), d3 = side(x, y, cx, cy, ax, ay);
        const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
        if (!(neg && pos)) put(x, y, rgb);
      }
    }
  }
};

// Unsigned arithmetic wraps, so overflow is harmless, and a name gives the same seed in each run,
// which std::hash does not promise.
unsigned action_seed(const std::string& action) {
  unsigned h = 2166136261u;
  for (unsigned char c : action) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

std::vector<std::uint8_t> draw_pet_frame(const PetLook& look, const std::string& action, int frame, int frames,
                                         int size) {
  Canvas c(size);
  // Coordinates are laid out on a 128-unit square and scaled: at size 256, s is 2 and the 22 by 20
  // head radii become 44 by 40 pixels.
  const double s = size / 128.0;
  // One full turn is spread over the clip, so frame 5 of 10 is at half a turn and the last frame
  // leads back into the first. Zero frames give a still pose instead of a division by zero.
  const double phase = frames > 0 ? 2 * M_PI * frame / frames : 0;
  const unsigned seed = action_seed(action);
  // Each action moves differently: a bounce, a sway or a nod.
  const double bounce = (seed % 3 == 0) ? std::abs(std::sin(phase)) * 10 : 0;
  // Just one of the three movements applies to an action; the others stay 0. Sway shifts the whole
  // pet, while nod moves only the head.
  const double sway = (seed % 3 == 1) ? std::sin(phase) * 8 : 0;
  const double nod = (seed % 3 == 2) ? std::sin(phase) * 5 : 0;
  // y grows downwards, so subtracting the bounce lifts the pet.
  const double cx = 64 + sway, base = 100 - bounce;

  // Later shapes overwrite earlier ones without blending, so the order matters: the head has to
  // follow the body and ears, and the face has to follow the head.
  c.ellipse(cx * s, (base - 14) * s, 30 * s, 20 * s, look.fur);                                     // body
  c.ellipse((cx + 30) * s, (base - 26 + std::sin(phase * 2) * 6) * s, 6 * s, 14 * s, look.accent);  // tail
  const double hx = cx - 4, hy = base - 48 + nod;
  if (look.dog) {
    c.ellipse((hx - 20) * s, (hy + 4) * s, 8 * s, 16 * s, look.accent);  // floppy ears
    c.ellipse((hx + 20) * s, (hy + 4) * s, 8 * s, 16 * s, look.accent);
  } else {
    c.triangle((hx - 22) * s, (hy - 8) * s, (hx - 8) * s, (hy - 18) * s, (hx - 20) * s, (hy - 30) * s, look.accent);
    c.triangle((hx + 22) * s, (hy - 8) * s, (hx + 8) * s, (hy - 18) * s, (hx + 20) * s, (hy - 30) * s, look.accent);
  }
  c.ellipse(hx * s, hy * s, 22 * s, 20 * s, look.fur);  // head
  // The eyes narrow in the middle frame, number 5 of 10 or 4 of 9. A single still frame keeps them
  // open.
  const bool blink = frames > 1 && frame == frames / 2;
  c.ellipse((hx - 8) * s, (hy - 3) * s, 3 * s, (blink ? 1 : 4) * s, 0x202020);
  c.ellipse((hx + 8) * s, (hy - 3) * s, 3 * s, (blink ? 1 : 4) * s, 0x202020);
  c.ellipse(hx * s, (hy + 6) * s, 4 * s, 3 * s, look.accent);           // nose
  c.ellipse((cx - 16) * s, (base - 2) * s, 7 * s, 5 * s, look.accent);  // paws
  c.ellipse((cx + 14) * s, (base - 2) * s, 7 * s, 5 * s, look.accent);
  // A member is not moved out of a local object by itself; without the move the whole buffer would
  // be copied.
  return std::move(c.px);
}

std::string encode_png(const std::vector<std::uint8_t>& rgba, int width, int height) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) throw std::runtime_error("spng");
  // Makes the library collect the output in memory, where spng_get_png_buffer() fetches it.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  int error = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  // The buffer belongs to the caller once fetched, so it outlives the context and is released with
  // free() below. The context is freed before the error check so that the throw does not leak it.
  void* buffer = error ? nullptr : spng_get_png_buffer(ctx, &len, &error);
  spng_ctx_free(ctx);
  if (!buffer) throw std::runtime_error("png encoding failed");
  std::string out(static_cast<const char*>(buffer), len);
  std::free(buffer);
  return out;
}

std::string encode_webp(const std::vector<std::uint8_t>& rgba, int width, int height) {
  std::uint8_t* output = nullptr;
  // The fourth argument is the length of a row in bytes, 4 per pixel. A result of 0 means failure.
  const auto size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &output);
  if (size == 0 || !output) throw std::runtime_error("webp encoding failed");
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

int clip_frame_count(const std::string& action_key) { return action_key == "hide_seek" ? 9 : 10; }

std::string playable_zip(const PetLook& look, const std::string& key) {
  constexpr int kSize = 128, kFps = 10;
  const int kFrames = clip_frame_count(key);
  // data has to live until zip_close(), because the archive refers to these bytes without copying
  // them.
  std::vector<std::string> names, data;
  for (int i = 0; i < kFrames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.webp", i);
    names.push_back(name);
    data.push_back(encode_webp(draw_pet_frame(look, key, i, kFrames, kSize), kSize, kSize));
  }
  std::string manifest = "{\n  \"version\": 1,\n  \"clipKey\": \"" + key + "\",\n  \"fps\": " + std::to_string(kFps) +
                         ",\n  \"width\": " + std::to_string(kSize) + ",\n  \"height\": " + std::to_string(kSize) +
                         ",\n  \"frames\": [\n";
  // The last name gets no comma, as JSON does not allow a trailing one.
  for (int i = 0; i < kFrames; ++i) manifest += "    \"" + names[i] + "\"" + (i + 1 < kFrames ? ",\n" : "\n");
  manifest += "  ],\n  \"taskId\": null\n}";

  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty buffer in memory that the archive is written into.
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) throw std::runtime_error("zip");
  // zip_close() gives up the archive's hold on the source; this extra one keeps the finished bytes
  // readable.
  zip_source_keep(source);
  auto add = [&](const std::string& name, const std::string& bytes) {
    // The final 0 tells the library not to free the bytes, which the strings own.
    zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const auto index = zip_file_add(archive, (key + "/" + name).c_str(), entry, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  add("manifest.json", manifest);
  for (int i = 0; i < kFrames; ++i) add(names[i], data[i]);
  // The archive is written only now, so the size and the bytes can be read only after this.
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  zip_source_open(source);
  zip_source_seek(source, 0, SEEK_END);
  const auto size = zip_source_tell(source);
  zip_source_seek(source, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(source, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(source);
  // Releases the hold taken by zip_source_keep().
  zip_source_free(source);
  return out;
}

}  // namespace standin
