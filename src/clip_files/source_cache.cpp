/*
 * Keeps an action's downloaded source media on disk with a small JSON descriptor beside it.
 * source_cache_path derives the file name from a task id or URL, write_source_meta moves a
 * finished download there and adds the descriptor, and source_cache_file_path finds the video
 * again by the same derivation. Nothing is held in memory, so these names are the link between
 * writing and reading. Parsing is all or nothing: one invalid known field discards the whole
 * descriptor.
 */
#include <clip_files/source_cache.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <platform/atomic_file.h>

#include <core/ascii.h>
#include <core/crypto.h>
#include <core/json_strict.h>
#include <core/text.h>

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <limits>

namespace quillow::clip_files {

namespace {

constexpr std::size_t kMaxJsonDepth = 64;

// Takes only non-negative integers: 30 passes, while -1, 30.0 and "30" give none. The value is
// read as 64 bits first, so 4294967296 is refused and not wrapped to 0.
std::optional<std::uint32_t> u32_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  auto v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Matches the whole trimmed text, so " Green" is green but "light green" is none.
std::optional<ScreenColor> parse_screen_color(std::string_view text) {
  const std::string lower = ascii_lower(trim(text));
  if (lower == "blue") return ScreenColor::blue;
  if (lower == "green") return ScreenColor::green;
  return std::nullopt;
}

std::optional<SourceCacheDescriptor> parse_source_descriptor(std::string_view text) {
  auto parsed = parse_json_strict(text, kMaxJsonDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  SourceCacheDescriptor d;
  auto kind = json.find("mediaKind");
  if (kind == json.end() || !kind->is_string()) return std::nullopt;
  const auto& kind_text = kind->get_ref<const std::string&>();
  // "image" is accepted as another word for a strip; source_descriptor_text writes it back as
  // "strip".
  if (kind_text == "video") d.media_kind = MediaKind::video;
  else if (kind_text == "strip" || kind_text == "image") d.media_kind = MediaKind::strip;
  else return std::nullopt;
  // Required even when the layout carries an fps of its own; the two are stored separately and not
  // compared.
  auto fps = u32_of(json, "fps");
  if (!fps) return std::nullopt;
  d.fps = *fps;
  // Null counts as absent. A layout that is present needs all its numbers, or the whole descriptor
  // is refused; zeros pass, so code that divides by them must check first.
  if (auto layout = json.find("frameLayout"); layout != json.end() && !layout->is_null()) {
    if (!layout->is_object()) return std::nullopt;
    auto columns = u32_of(*layout, "columns"), rows = u32_of(*layout, "rows");
    auto count = u32_of(*layout, "frameCount"), layout_fps = u32_of(*layout, "fps");
    if (!columns || !rows || !count || !layout_fps) return std::nullopt;
    d.frame_layout = FrameLayout{*columns, *rows, *count, *layout_fps};
  }
  if (auto color = json.find("screenColor"); color != json.end() && !color->is_null()) {
    if (!color->is_string()) return std::nullopt;
    // Kept as written, whatever the colour, so an unknown one survives reading and writing;
    // parse_screen_color interprets it.
    d.screen_color = color->get<std::string>();
  }
  return d;
}

std::optional<SourceCacheDescriptor> read_source_descriptor(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  return parse_source_descriptor(*text);
}

std::string source_descriptor_text(const SourceCacheDescriptor& d) {
  Json json = Json::object();
  json["mediaKind"] = d.media_kind == MediaKind::strip ? "strip" : "video";
  if (d.frame_layout) {
    Json layout = Json::object();
    layout["columns"] = d.frame_layout->columns;
    layout["rows"] = d.frame_layout->rows;
    layout["frameCount"] = d.frame_layout->frame_count;
    layout["fps"] = d.frame_layout->fps;
    json["frameLayout"] = std::move(layout);
  }
  json["fps"] = d.fps;
  if (d.screen_color) json["screenColor"] = *d.screen_color;
  // The replace handler turns invalid UTF-8 into replacement characters, where the default handler
  // would throw.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::filesystem::path> source_cache_path(const std::filesystem::path& pet_folder,
                                                       std::string_view action_key,
                                                       const std::optional<std::string>& task_id,
                                                       const std::optional<std::string>& source_url, bool strip) {
  std::string name;
  // Hashing gives an id or URL of whatever length and characters a fixed-length name fit for a
  // file. The prefix keeps an id and a URL with equal text apart.
  if (task_id) name = "task-" + sha256_hex(*task_id);
  else if (source_url) name = "url-" + sha256_hex(*source_url);
  else return std::nullopt;
  name += strip ? ".png" : ".mp4";
  return action_sources_path(pet_folder, action_key) / name;
}

std::filesystem::path source_descriptor_path(const std::filesystem::path& cache_file) {
  auto path = cache_file;
  // replace_extension supplies the missing dot: "task-ab.mp4" becomes "task-ab.meta.json".
  // "task-ab.png" maps to that same descriptor.
  path.replace_extension("meta.json");
  return path;
}

Result<> write_source_meta(const std::filesystem::path& cache_file, const std::filesystem::path& staging_file,
                           const SourceCacheDescriptor& descriptor) {
  if (!cache_file.has_parent_path()) return std::unexpected(std::string("Invalid source directory"));
  std::error_code ec;
  std::filesystem::create_directories(cache_file.parent_path(), ec);
  if (ec) return std::unexpected(file_error(cache_file.parent_path(), ec));
  // Renaming replaces an existing cache file in one step, but works only within one file system,
  // so the staging file must lie on the same one.
  std::filesystem::rename(staging_file, cache_file, ec);
  if (ec) return std::unexpected(file_error(cache_file, ec));
  // Comes last, so media that failed to move gets no new descriptor. If this write fails, the
  // error is returned with the media already in place.
  return platform::write_file_atomically(source_descriptor_path(cache_file), source_descriptor_text(descriptor));
}

std::optional<std::filesystem::path> source_cache_file_path(const std::filesystem::path& pet_folder,
                                                            std::string_view action_key,
                                                            const std::optional<std::string>& task_id,
                                                            const std::optional<std::string>& source_url) {
  auto path = source_cache_path(pet_folder, action_key, task_id, source_url, false);
  // Reached only without a task id and a URL. A named cache file that is missing or no video gives
  // none; it does not fall back to the raw video.
  if (!path) path = raw_video_path(pet_folder, action_key);
  if (is_readable_video_file(*path)) return path;
  return std::nullopt;
}

bool is_readable_video_file(const std::filesystem::path& path) {
  auto head = read_file_head(path, 12);
  // A file shorter than 12 bytes is refused, although only the first 8 are compared.
  if (!head || head->size() < 12) return false;
  const char* b = head->data();
  // ISO media starts with a four-byte box size that varies, so the comparison begins at offset 4:
  // 00 00 00 18 66 74 79 70 matches.
  return std::memcmp(b + 4, "ftyp", 4) == 0 || std::memcmp(b, "\x1a\x45\xdf\xa3", 4) == 0;
}

}  // namespace quillow::clip_files
