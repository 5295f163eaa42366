#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::config {

// One page file stored as a single Brotli stream.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/...": leading "/"
  std::span<const std::uint8_t> data;
};

// The page files built into the program, sorted by path.
std::span<const Asset> embedded_assets();

// Exact lookup in a table sorted by path.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// Resolves a request path the way the app protocol answers it: without its
// leading "/" (empty means index.html), then with ".html", then with
// "/index.html", then index.html itself.
const Asset* resolve_asset(std::span<const Asset> table, std::string_view request_path);

std::expected<std::vector<std::uint8_t>, std::string> decode_asset(const Asset& asset);

// The answer to a request: the decoded file, or "asset not found: <path>".
std::expected<std::vector<std::uint8_t>, std::string> load_asset(std::span<const Asset> table,
                                                                 std::string_view request_path,
                                                                 std::string_view* found_path = nullptr);

// The content type for a served path ("text/html", "text/javascript", ...).
std::string_view content_type_for(std::string_view path);

}  // namespace quillow::config
