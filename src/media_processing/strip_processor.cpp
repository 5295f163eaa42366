/*
 * Turns a PNG strip into the frames of a clip. The bytes are decoded and the grid is checked
 * against the image size before any cell is cut. A callback then copies out one cell by index,
 * keys it and cleans it, and FrameWriter uses that callback to produce the files. Failures come
 * back as texts, from the checks here or from the steps below them.
 */
#include <media_processing/strip_processor.h>

#include <media_processing/chroma_key.h>
#include <media_processing/frame_processor.h>
#include <media_processing/image_codec.h>
#include <media_processing/strip_cleanup.h>
#include <media_processing/strip_edge_fragments.h>

#include <cstring>

namespace quillow::media_processing {

// The cheap checks run first, so empty or non-PNG input gets its own message and never reaches the
// decoder.
std::expected<Frame, std::string> load_strip_png(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("PNG download was empty"));
  if (!looks_like_png(bytes)) return std::unexpected(std::string("Action strip must be PNG"));
  // The size is checked from the header, before the pixel buffer is sized.
  auto decoded = decode_png(bytes, PngLimits{kStripPixelLimit});
  if (!decoded) {
    switch (decoded.error().kind) {
      case PngFailure::empty: return std::unexpected(std::string("PNG dimensions must be positive"));
      case PngFailure::too_large: return std::unexpected(std::string("PNG exceeds the supported pixel limit"));
      case PngFailure::decode: return std::unexpected("Cannot decode PNG: " + decoded.error().text);
    }
  }
  // Moves the frame out, as a copy would duplicate a pixel buffer that can reach 256 MB at the
  // limit.
  return std::move(*decoded);
}

std::expected<void, std::string> check_strip_layout(const StripLayout& layout, std::uint32_t width,
                                                    std::uint32_t height) {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  if (layout.frame_count > kStripFrameLimit) return fail("PNG strip exceeds the supported frame count");
  // The zero checks must stay ahead of the remainders below, which would otherwise divide by zero.
  if (layout.columns == 0 || layout.rows == 0) return fail("Grid columns and rows must be positive");
  if (layout.frame_count == 0) return fail("Frame count must be positive");
  if (layout.fps == 0) return fail("FPS must be positive");
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and reject every frame
  // count.
  const std::uint64_t cells = std::uint64_t(layout.columns) * layout.rows;
  // A product that does not fit 32 bits holds any allowed frame count.
  if (cells <= 0xffffffffull && layout.frame_count > cells) return fail("Frame count exceeds grid cell count");
  // Cells must have whole-pixel sizes: a width of 300 passes with 4 columns, at 75 each, and fails
  // with 7.
  if (width % layout.columns != 0) return fail("Image width is not divisible by column count");
  if (height % layout.rows != 0) return fail("Image height is not divisible by row count");
  return {};
}

std::expected<void, std::string> key_and_clean_cell(Frame& cell, std::size_t index, bool nine_cell,
                                                    std::optional<green_screen::ScreenColor> hint) {
  auto keyed = key_strip_cell(cell, hint);
  if (!keyed) return std::unexpected(keyed.error());
  // The cleaning steps judge pixels by alpha, so they come after keying. Seams are blanked before
  // the fragment search, so that pixels in the seam band cannot tie a stray line to the figure.
  clean_strip_frame(cell);
  if (nine_cell) {
    clear_strip_seams(cell, index);
    remove_strip_edge_fragments(cell, index);
  }
  return {};
}

std::expected<ConvertedFrames, std::string> convert_strip(std::span<const std::uint8_t> bytes,
                                                          const StripLayout& layout,
                                                          std::optional<green_screen::ScreenColor> hint,
                                                          const std::filesystem::path& folder,
                                                          const green_screen::ProgressTarget& target) {
  auto strip = load_strip_png(bytes);
  if (!strip) return std::unexpected(strip.error());
  if (auto ok = check_strip_layout(layout, strip->width, strip->height); !ok) return std::unexpected(ok.error());
  const std::uint32_t cell_w = strip->width / layout.columns;
  const std::uint32_t cell_h = strip->height / layout.rows;
  // The seam steps assume three cells to a row and a neighbour across each inner side, so other
  // grids and partly filled 3 x 3 ones skip them.
  const bool nine_cell = layout.columns == 3 && layout.rows == 3 && layout.frame_count == 9;
  // The callback below holds references to this image and to the layout, so it must not outlive
  // this call.
  const Frame& image = *strip;

  // Each cell is copied, keyed, cleaned and written on a worker, then dropped.
  auto source = [&image, &layout, cell_w, cell_h, nine_cell,
                 hint](std::size_t index) -> std::expected<Frame, std::string> {
    // Cells run row by row. With 3 columns and cells of 100 x 80, index 5 is column 2, row 1, and
    // its first pixel lies at byte (80 * 300 + 200) * 4 = 96800.
    const std::size_t column = index % layout.columns, row = index / layout.columns;
    Frame cell;
    cell.width = cell_w;
    cell.height = cell_h;
    cell.pixels.resize(std::size_t(cell_w) * cell_h * 4);
    // A cell's rows are not adjacent in the strip, so each is copied on its own, a full image
    // width apart.
    for (std::uint32_t y = 0; y < cell_h; ++y) {
      const std::uint8_t* src =
          image.pixels.data() + ((row * cell_h + y) * std::size_t(image.width) + column * cell_w) * 4;
      std::memcpy(cell.pixels.data() + std::size_t(y) * cell_w * 4, src, std::size_t(cell_w) * 4);
    }
    if (auto ok = key_and_clean_cell(cell, index, nine_cell, hint); !ok) return std::unexpected(ok.error());
    return cell;
  };
  auto writer = FrameWriter::open(folder, source);
  if (!writer) return std::unexpected(writer.error());
  FrameProgress progress = [&target](std::string_view stage, std::uint64_t done, std::uint64_t count) {
    target.stage(stage, done, count, false);
  };
  // Passes the frame count, not the cell count: a 4 x 3 grid may hold 10 frames and leave two
  // cells unused.
  return (*writer)->finish(layout.frame_count, progress, target.cancel);
}

}  // namespace quillow::media_processing
