#include <local_clips/export.h>

#include <local_clips/file_util.h>
#include <local_clips/layout.h>
#include <local_clips/service.h>
#include <local_clips/zip_writer.h>

#include <auth/http_client.h>
#include <core/text.h>
#include <platform/paths.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillow::local_clips {

namespace {

Result<std::filesystem::path> clip_pet_folder(App& app, std::string_view pet_id, std::string_view clip_key) {
  if (!store::is_valid_action_key(clip_key)) return std::unexpected(std::string("Invalid action clip."));
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  return store::pets_dir_path(app, *pet);
}

}  // namespace

std::optional<std::string> sanitize_file_name(std::string_view text) {
  const auto trimmed = trim(text);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + len > trimmed.size()) len = 1;
    const bool keep = len == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_');
    out += keep ? static_cast<char>(c) : '_';
    i += len;
  }
  const auto first = out.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  out.erase(0, first);
  return out;
}

FileFilter file_filter_for_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(file_name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext == "webm") return {"WebM", "webm"};
  if (ext == "png") return {"PNG", "png"};
  return {"MP4", "mp4"};
}

Result<std::optional<std::filesystem::path>> show_save_dialog(App& app, const std::string& default_name,
                                                              const FileFilter& filter) {
  auto dialogs = app.state().try_get<FileDialogs>();
  if (!dialogs) return std::unexpected(std::string("No file dialog is available."));
  SaveFileRequest request{default_name, filter.name, filter.extension, std::nullopt};
  if (auto downloads = platform::downloads_dir()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*downloads, ec)) request.start_folder = *downloads;
  }
  return dialogs->save_file(request);
}

Result<Json> export_local_action_raw(App& app, std::string_view pet_id, std::string_view clip_key) {
  const auto key = trim(clip_key);
  auto folder = clip_pet_folder(app, trim(pet_id), key);
  if (!folder) return std::unexpected(folder.error());
  const auto source = raw_video_path(*folder, key);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return std::unexpected(std::string("No local raw MP4 for this action."));
  auto name = sanitize_file_name(std::string(key) + ".mp4");
  if (!name) return std::unexpected(std::string("Invalid file name."));
  auto chosen = show_save_dialog(app, *name, file_filter_for_name(*name));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  std::filesystem::copy_file(source, **chosen, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(file_error(**chosen, ec));
  return Json(path_text(**chosen));
}

Result<Json> export_local_action_zip(App& app, std::string_view pet_id, std::string_view clip_key) {
  const auto key = trim(clip_key);
  auto folder = clip_pet_folder(app, trim(pet_id), key);
  if (!folder) return std::unexpected(folder.error());
  auto name = sanitize_file_name(std::string(key) + "-webp.zip");
  if (!name) return std::unexpected(std::string("Invalid file name."));
  auto chosen = show_save_dialog(app, *name, {"ZIP", "zip"});
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  auto packed = build_action_zip(**chosen, key, clip_folder_path(*folder, key));
  if (!packed) return std::unexpected(packed.error());
  pet_details_log(fmt::format("exported {} files to {}", *packed, path_text(**chosen)));
  return Json(path_text(**chosen));
}

Result<Json> download_pet_action_video(App& app, std::string_view url, std::string_view file_name,
                                       std::uint64_t max_bytes) {
  if (!url.starts_with("https://")) return std::unexpected(std::string("Only https downloads are allowed."));
  auto name = sanitize_file_name(file_name);
  if (!name) return std::unexpected(std::string("Invalid file name."));
  auto chosen = show_save_dialog(app, *name, file_filter_for_name(*name));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  const auto target = **chosen;

  // Beside the target, so the final rename stays on one volume.
  auto staging = target;
  staging += ".part-" + new_uuid_v4();
  int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_error(staging, errno));
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> write_error;
  auth::SendControl control;
  control.body_sink = [&](std::string_view piece) {
    received += piece.size();
    if (received > max_bytes) {
      too_large = true;
      return false;
    }
    for (std::size_t done = 0; done < piece.size();) {
      ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = errno_error(staging, errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  auto client = auth::client_for(auth::HttpPurpose::media_download, url);
  auto answer = client->send("GET", std::string(url), {}, std::nullopt, control);
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  auto discard = [&staging](std::string text) -> Result<Json> {
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    return std::unexpected(std::move(text));
  };
  if (too_large) return discard(fmt::format("Download is larger than {} bytes.", max_bytes));
  if (write_error) return discard(*write_error);
  if (!answer) return discard(answer.error().description);
  if (!answer->ok()) return discard(fmt::format("Download failed (HTTP {}).", answer->status));
  if (!synced) return discard(errno_error(staging, EIO));
  std::error_code ec;
  std::filesystem::rename(staging, target, ec);
  if (ec) return discard(file_error(target, ec));
  pet_details_log(fmt::format("pet action export saved {} bytes to {}", received, path_text(target)));
  return Json(path_text(target));
}

}  // namespace quillow::local_clips
