/*
 * Reads, checks and writes a clip's manifest, and describes a stored clip for listings. Reading
 * goes in stages: the JSON's types first, then the header's ranges and key, then each frame's name
 * and file header. A clip is described only when all stages pass; one bad frame fails it as a
 * whole. Writing applies none of these checks, so values out of range surface when the clip is
 * next read.
 */
#include <clip_files/manifest.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <platform/atomic_file.h>

#include <core/json_fields.h>
#include <core/json_strict.h>
#include <core/result.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace quillow::clip_files {

namespace {

// A manifest itself needs two levels, the object and its `frames` array.
constexpr std::size_t kMaxJsonDepth = 64;

// Values held as signed or floating numbers, such as -1 or 24.5, are refused. The range test comes
// before the cast, which would turn 4294967296 into 0.
Result<std::uint32_t> u32_member(const Json& object, const char* key) {
  QUILLOW_TRY(it, required_member(object, key));
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fmt::format("invalid value for `{}`: expected u32", key));
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

// Counts from zero and pads to four digits: 0 gives "0000.webp", 12 gives "0012.webp". The names
// on disk and in the manifest must match this exactly.
std::string frame_file_name(std::size_t index) { return fmt::format("{:04}.webp", index); }

// Checks presence and types only; ranges, the key and the frame names are left to
// `manifest_header_valid` and `read_clip_manifest`.
Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json_strict(text, kMaxJsonDepth);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& json = *parsed;
  if (!json.is_object()) return std::unexpected(std::string("invalid type: expected struct Manifest"));
  Manifest m;
  for (auto [field, key] :
       {std::pair{&m.version, "version"}, {&m.fps, "fps"}, {&m.width, "width"}, {&m.height, "height"}}) {
    auto value = u32_member(json, key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  QUILLOW_TRY(key, required_member(json, "clipKey"));
  if (!key->is_string()) return std::unexpected(std::string("invalid type for `clipKey`: expected a string"));
  m.clip_key = key->get<std::string>();
  QUILLOW_TRY(frames, required_member(json, "frames"));
  if (!frames->is_array()) return std::unexpected(std::string("invalid type for `frames`: expected a sequence"));
  // Caps only the memory set aside at first. A longer list is still read in full, and
  // `manifest_header_valid` then refuses its count.
  m.frames.reserve(std::min<std::size_t>(frames->size(), kMaxFrames + 1));
  for (const auto& frame : *frames) {
    if (!frame.is_string()) return std::unexpected(std::string("invalid type in `frames`: expected a string"));
    m.frames.push_back(frame.get<std::string>());
  }
  // Absent and null both leave the task id unset; any other type that is not a string fails the
  // manifest.
  if (auto task = json.find("taskId"); task != json.end() && !task->is_null()) {
    if (!task->is_string()) return std::unexpected(std::string("invalid type for `taskId`: expected a string or null"));
    m.task_id = task->get<std::string>();
  }
  return m;
}

// The key must match the one the caller asked for, so a manifest copied from another clip is
// refused. Testing the longer side against the limit covers both sides.
bool manifest_header_valid(const Manifest& m, std::string_view expected_key) {
  return m.version == kManifestVersion && m.clip_key == expected_key && m.fps >= 1 && m.fps <= kMaxFps &&
         m.width >= 1 && m.height >= 1 && std::max(m.width, m.height) <= kMaxSide && !m.frames.empty() &&
         m.frames.size() <= kMaxFrames;
}

std::string manifest_text(const Manifest& m) {
  Json json = Json::object();
  json["version"] = m.version;
  json["clipKey"] = m.clip_key;
  json["fps"] = m.fps;
  json["width"] = m.width;
  json["height"] = m.height;
  json["frames"] = m.frames;
  json["taskId"] = m.task_id ? Json(*m.task_id) : Json(nullptr);
  // Invalid UTF-8 becomes U+FFFD; the library's default would throw instead.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<> write_manifest(const std::filesystem::path& clip_folder, const Manifest& manifest) {
  return platform::write_file_atomically(clip_folder / std::string(kManifestFileName), manifest_text(manifest));
}

// Unlike in the manifest, `frames` holds full paths here. `path` and `manifestPath` carry the same
// value, and a missing raw video or task id appears as null rather than being left out.
Json clip_json(const LocalActionClip& clip) {
  Json json = Json::object();
  json["clipKey"] = clip.clip_key;
  json["path"] = clip.manifest_path;
  json["format"] = "webp";
  json["updatedAtMs"] = clip.updated_at_ms;
  json["rawPath"] = clip.raw_path ? Json(*clip.raw_path) : Json(nullptr);
  json["taskId"] = clip.task_id ? Json(*clip.task_id) : Json(nullptr);
  json["manifestPath"] = clip.manifest_path;
  json["frames"] = clip.frames;
  json["fps"] = clip.fps;
  json["width"] = clip.width;
  json["height"] = clip.height;
  return json;
}

// Returns 0 when the time cannot be read or lies before 1970; a negative count would turn into a
// huge unsigned number.
std::uint64_t modified_ms(const std::filesystem::path& path) {
  std::error_code ec;
  auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  auto since = std::filesystem::file_time_type::clock::to_sys(time).time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The clip folder is passed apart from the pet folder, so it need not be the clip's usual place;
// the raw video is looked up in the pet folder either way.
Result<LocalActionClip> read_clip_manifest(const std::filesystem::path& pet_folder,
                                           const std::filesystem::path& clip_folder, std::string_view expected_key) {
  const auto manifest_file = clip_folder / std::string(kManifestFileName);
  auto text = read_whole_file(manifest_file);
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::unexpected(manifest.error());
  if (!manifest_header_valid(*manifest, expected_key)) return std::unexpected(std::string(kInvalidManifest));

  LocalActionClip clip;
  clip.frames.reserve(manifest->frames.size());
  for (std::size_t i = 0; i < manifest->frames.size(); ++i) {
    const auto& name = manifest->frames[i];
    // The name must be the one computed from the position, which rules out gaps, duplicates and
    // names with a folder part. A list of "0000.webp", "0002.webp" fails at index 1.
    if (name != frame_file_name(i)) return std::unexpected(std::string(kInvalidFrameOrder));
    const auto frame = clip_folder / name;
    // Only the RIFF header is read: a listing must not read whole frames.
    auto head = read_file_head(frame, 12);
    if (!head) return std::unexpected(head.error());
    // The length test must come first, as the comparisons read up to byte 11. Bytes 4 to 7 hold
    // the RIFF size and are not checked.
    if (head->size() < 12 || std::memcmp(head->data(), "RIFF", 4) != 0 ||
        std::memcmp(head->data() + 8, "WEBP", 4) != 0) {
      return std::unexpected(std::string(kInvalidFrame));
    }
    clip.frames.push_back(path_text(frame));
  }

  std::error_code ec;
  const auto raw = raw_video_path(pet_folder, expected_key);
  // The raw video is optional: if it is missing or its status cannot be read, `raw_path` stays
  // unset and the clip is still good.
  const auto raw_status = std::filesystem::status(raw, ec);
  // status() follows links, so a link to a file counts; a folder does not.
  if (!ec && std::filesystem::exists(raw_status) && !std::filesystem::is_directory(raw_status)) {
    clip.raw_path = path_text(raw);
  }
  clip.clip_key = std::string(expected_key);
  clip.manifest_path = path_text(manifest_file);
  // Taken from the manifest alone, so changing a frame file does not alter it.
  clip.updated_at_ms = modified_ms(manifest_file);
  clip.task_id = manifest->task_id;
  clip.fps = manifest->fps;
  clip.width = manifest->width;
  clip.height = manifest->height;
  return clip;
}

Result<LocalActionClip> read_clip_manifest_in(const std::filesystem::path& pet_folder, std::string_view clip_key) {
  return read_clip_manifest(pet_folder, clip_folder_path(pet_folder, clip_key), clip_key);
}

}  // namespace quillow::clip_files
