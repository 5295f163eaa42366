#pragma once

#include <media_processing/frame.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillow::media_processing {

// PNG signature check, without decoding.
bool looks_like_png(std::span<const std::uint8_t> bytes);

struct PngLimits {
  // Checked against the header before any pixel buffer is sized.
  std::uint64_t max_pixels = 64'000'000;
};

enum class PngFailure { decode, empty, too_large };
struct PngError {
  PngFailure kind = PngFailure::decode;
  std::string text;  // the codec's text for decode failures
};

// Decodes any PNG to 8-bit RGBA.
std::expected<Frame, PngError> decode_png(std::span<const std::uint8_t> bytes, const PngLimits& limits = {});
// Reads and decodes a file; open failures carry the system's text.
std::expected<Frame, std::string> decode_png_file(const std::filesystem::path& path);

// A complete lossless WebP file (RIFF container) of 8-bit RGBA pixels,
// decoding to exactly those pixels, written to `path` through an 8 KiB
// buffer. Errors are the codec's or the system's texts.
enum class WebpWriteFailure { create, encode };
struct WebpWriteError {
  WebpWriteFailure kind;
  std::string text;
};
std::expected<void, WebpWriteError> write_webp_file(const std::filesystem::path& path, const Frame& frame);

// Decodes a WebP file fully; gives its size.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::expected<ImageSize, std::string> decode_webp_file(const std::filesystem::path& path);
// Decodes WebP bytes to RGBA.
std::expected<Frame, std::string> decode_webp(std::span<const std::uint8_t> bytes);

}  // namespace quillow::media_processing
