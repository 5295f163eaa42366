/*
 * Checks that a clip folder holds a well-formed manifest.json and the WebP frames it lists.
 * check_clip parses the JSON, read_header checks the field types and copies them into a Header,
 * and then the limits and each frame file are checked in turn. The first problem found is returned
 * as text, and nothing is written.
 */
#include <store/clip_check.h>

#include <core/json.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace quillow::store {

namespace {

// With at most 10000 frames the highest index is 9999, which still fits the four digits of a
// frame's name.
constexpr std::size_t kMaxFrames = 10000;

// Reads errno, so it has to be called right after the failed open, before another call can change
// it.
std::string os_error(const std::filesystem::path& path) {
  return fmt::format("{}: {}", path.string(), std::strerror(errno));
}

// Negative numbers and fractions, even 1.0, are not unsigned integers in the parsed JSON and are
// refused. The range is tested at 64 bits before the cast, so 4294967296 is an error and does not
// wrap to 0.
std::expected<std::uint32_t, std::string> u32_member(const Json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fmt::format("invalid value for `{}`: expected u32", key));
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

struct Header {
  std::uint32_t version = 0, fps = 0, width = 0, height = 0;
  std::string clip_key;
  std::vector<std::string> frames;
};

std::expected<Header, std::string> read_header(const Json& manifest) {
  if (!manifest.is_object()) return std::unexpected(std::string("invalid type: expected a manifest object"));
  Header h;
  for (auto [field, key] : {std::pair{&h.version, "version"}, {&h.fps, "fps"}, {&h.width, "width"}, {&h.height, "height"}}) {
    auto value = u32_member(manifest, key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  auto key = manifest.find("clipKey");
  if (key == manifest.end() || !key->is_string()) return std::unexpected(std::string("invalid or missing field `clipKey`"));
  h.clip_key = key->get<std::string>();
  auto frames = manifest.find("frames");
  if (frames == manifest.end() || !frames->is_array()) return std::unexpected(std::string("invalid or missing field `frames`"));
  for (const auto& frame : *frames) {
    if (!frame.is_string()) return std::unexpected(std::string("invalid value in `frames`: expected a string"));
    h.frames.push_back(frame.get<std::string>());
  }
  // Optional: absent and null both pass, and the value is only checked for its type, not kept in
  // the Header.
  if (auto task = manifest.find("taskId"); task != manifest.end() && !task->is_null() && !task->is_string()) {
    return std::unexpected(std::string("invalid value for `taskId`: expected a string or null"));
  }
  return h;
}

}  // namespace

Result<> check_clip(const std::filesystem::path& clip_folder, std::string_view expected_key) {
  const auto manifest_path = clip_folder / "manifest.json";
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) return std::unexpected(os_error(manifest_path));
  std::stringstream text;
  text << in.rdbuf();

  Json manifest;
  try {
    manifest = Json::parse(text.str());
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto header = read_header(manifest);
  if (!header) return std::unexpected(header.error());
  const auto& h = *header;
  // The limit of 512 holds for the longer side: 512 by 300 passes, 513 by 1 does not.
  if (h.version != 1 || h.clip_key != expected_key || h.fps < 1 || h.fps > 30 || h.width < 1 || h.height < 1 ||
      std::max(h.width, h.height) > 512 || h.frames.empty() || h.frames.size() > kMaxFrames) {
    return std::unexpected(std::string("Invalid WebP manifest"));
  }
  for (std::size_t i = 0; i < h.frames.size(); ++i) {
    // Frame 0 must be "0000.webp" and frame 12 "0012.webp", so a gap, a duplicate or a name with a
    // folder in it fails before the name is joined to the path.
    if (h.frames[i] != fmt::format("{:04}.webp", i)) return std::unexpected(std::string("Invalid WebP frame order"));
    const auto frame_path = clip_folder / h.frames[i];
    std::ifstream frame(frame_path, std::ios::binary);
    if (!frame) return std::unexpected(os_error(frame_path));
    char head[12] = {};
    frame.read(head, sizeof head);
    // A WebP file starts with "RIFF", four bytes of size and "WEBP". The size is not compared and
    // the picture is not decoded; a file shorter than 12 bytes fails on the count read.
    if (frame.gcount() < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) {
      return std::unexpected(std::string("Missing or invalid WebP frame"));
    }
  }
  return {};
}

}  // namespace quillow::store
