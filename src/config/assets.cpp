/*
 * Serves the page files from a path-sorted table of Brotli streams. load_asset turns a request
 * into a table entry through resolve_asset, which tries several spellings with find_asset, and
 * then unpacks it with decode_asset. Nothing is cached, so each load decodes again.
 */
#include <config/assets.h>

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>

namespace quillow::config {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  auto it =
      std::lower_bound(table.begin(), table.end(), path, [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one asked for, which may be a different
  // file, so equality is checked too. An unsorted table would make existing files go missing.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* resolve_asset(std::span<const Asset> table, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // "/about" tries "/about", "/about.html", "/about/index.html" and last "/index.html". An unknown
  // path thus gets the index page, and the result is null only when the table lacks that page.
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& candidate : candidates) {
    if (const Asset* hit = find_asset(table, candidate)) return hit;
  }
  return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_asset(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::unexpected(std::string("out of memory"));
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> buffer{};
  std::size_t available_in = asset.data.size();
  const std::uint8_t* next_in = asset.data.data();
  // Set only to enter the loop. All input is supplied at once, so a request for more input means a
  // cut-off stream; it ends the loop and is reported as corrupt.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // next_out has moved past the last byte written, so just the filled part of the buffer is
    // appended.
    out.insert(out.end(), buffer.data(), next_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected("corrupt asset stream: " + std::string(asset.path));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> load_asset(std::span<const Asset> table,
                                                                 std::string_view request_path,
                                                                 std::string_view* found_path) {
  const Asset* hit = resolve_asset(table, request_path);
  if (!hit) return std::unexpected("asset not found: " + std::string(request_path));
  // Set before decoding, so it is filled in even if that fails. It can differ from the request:
  // "/about" has no extension for content_type_for, "/about.html" has.
  if (found_path) *found_path = hit->path;
  return decode_asset(*hit);
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The match is case-sensitive: "a.PNG" and names without a dot get the general binary type.
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  // clang-format off
  static constexpr std::array<Type, 13> kTypes = {{
      {"html", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"webp", "image/webp"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"}, {"woff", "font/woff"}, {"ico", "image/x-icon"}, {"jpg", "image/jpeg"},
      {"txt", "text/plain"},
  }};
  // clang-format on
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace quillow::config
