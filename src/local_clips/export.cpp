/*
 * Saves a clip's raw video, a ZIP of its clip folder or a downloaded video to a place the user
 * picks. The three commands share one path: check the arguments, derive a default file name, fetch
 * the staging record, ask for the target, then fill a staging file through
 * replace_file_via_staging. set_up_staging_record has to run first, since the commands fail
 * without the record it puts into the app state. A cancelled dialog ends a command before any
 * staging file is asked for.
 */
#include <local_clips/export.h>

#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <clip_files/staging_record.h>
#include <clip_files/zip_writer.h>
#include <local_clips/service.h>

#include <core/text.h>
#include <net/http_client.h>
#include <platform/paths.h>
#include <store/pet_actions.h>
#include <store/pets.h>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillow::local_clips {

namespace {

// The arguments of an export, each read once: the clip's key and its pet's folder.
struct ExportedClip {
  store::ActionKey key;
  std::filesystem::path folder;
};

// Key and pet id both go through their parsers before a path is built from them. A bad key is
// reported ahead of a bad pet id.
Result<ExportedClip> exported_clip(App& app, std::string_view pet_id, std::string_view clip_key) {
  auto key = store::ActionKey::parse(clip_key);
  if (!key) return std::unexpected(std::string("Invalid action clip."));
  auto pet = store::PetId::parse(pet_id);
  if (!pet) return std::unexpected(pet.error());
  auto folder = store::pets_dir_path(app, *pet);
  if (!folder) return std::unexpected(folder.error());
  return ExportedClip{std::move(*key), std::move(*folder)};
}

// The commands call this before the dialog opens, so a missing record is reported without first
// making the user choose a file.
Result<std::shared_ptr<clip_files::StagingRecord>> staging_record(App& app) {
  auto record = app.state().try_get<clip_files::StagingRecord>();
  if (!record) return std::unexpected(std::string("The record of export staging files is not set up."));
  return record;
}

}  // namespace

Result<> set_up_staging_record(App& app) {
  const auto& local = app.paths().local;
  if (!local) return std::unexpected("export staging record: " + local.error());
  auto record = app.state().manage(std::make_shared<clip_files::StagingRecord>(*local / kStagingRecordName));
  if (record->left_over().empty()) return {};
  // The task captures its own shared pointer, which keeps the record alive for as long as the
  // sweep runs.
  app.runtime().spawn_blocking([record] {
    const std::size_t removed = record->sweep_left_over();
    pet_details_log(fmt::format("removed {} staging files left by an earlier run", removed));
  });
  return {};
}

std::optional<std::string> sanitize_file_name(std::string_view text) {
  const auto trimmed = trim(text);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    // The length comes from the UTF-8 lead byte, so a two-byte character becomes one underscore:
    // "é.mp4" gives "_.mp4", not "__.mp4". A byte that starts no sequence counts as one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    // A sequence that runs past the end is taken byte by byte, giving one underscore for each byte
    // left.
    if (i + len > trimmed.size()) len = 1;
    const bool keep = len == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_');
    out += keep ? static_cast<char>(c) : '_';
    i += len;
  }
  // "..a.mp4" becomes "a.mp4"; a text of dots only, or one that is empty after trimming, gives no
  // name.
  const auto first = out.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  out.erase(0, first);
  return out;
}

FileFilter file_filter_for_name(std::string_view file_name) {
  // With no dot, or nothing after the last one, the extension is empty and falls through to MP4.
  // "Clip.WEBM" is lowered to "webm" first and so picks WebM.
  const auto dot = file_name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(file_name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext == "webm") return {"WebM", "webm"};
  if (ext == "png") return {"PNG", "png"};
  return {"MP4", "mp4"};
}

// The result has two layers: the outer Result carries a failure, and an empty optional inside it
// means the user cancelled.
Result<std::optional<std::filesystem::path>> show_save_dialog(App& app, const std::string& default_name,
                                                              const FileFilter& filter, std::string_view owner_window) {
  auto dialogs = app.state().try_get<FileDialogs>();
  if (!dialogs) return std::unexpected(std::string("No file dialog is available."));
  SaveFileRequest request{default_name, filter.name, filter.extension, std::nullopt, std::string(owner_window)};
  // The start folder stays unset when the Downloads path is unknown or is no directory; the dialog
  // is still shown.
  if (auto downloads = platform::downloads_dir()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*downloads, ec)) request.start_folder = *downloads;
  }
  return dialogs->save_file(request);
}

Result<Json> export_local_action_raw(App& app, std::string_view pet_id, std::string_view clip_key,
                                     std::string_view owner_window) {
  auto clip = exported_clip(app, pet_id, clip_key);
  if (!clip) return std::unexpected(clip.error());
  const std::string& key = clip->key.str();
  const auto source = clip_files::raw_video_path(clip->folder, key);
  std::error_code ec;
  // Tested before the dialog, so nobody picks a target when there is nothing to copy.
  // is_regular_file follows links, so a link to a regular file passes.
  if (!std::filesystem::is_regular_file(source, ec))
    return std::unexpected(std::string("No local raw MP4 for this action."));
  auto name = sanitize_file_name(key + ".mp4");
  if (!name) return std::unexpected(std::string("Invalid file name."));
  auto record = staging_record(app);
  if (!record) return std::unexpected(record.error());
  auto chosen = show_save_dialog(app, *name, file_filter_for_name(*name), owner_window);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  auto copied = clip_files::replace_file_via_staging(
      **record, **chosen, [&source](const std::filesystem::path& staging) -> Result<> {
        std::error_code copy_ec;
        // Without overwrite_existing, copy_file would fail if the staging file is already there.
        std::filesystem::copy_file(source, staging, std::filesystem::copy_options::overwrite_existing, copy_ec);
        if (copy_ec) return std::unexpected(file_error(staging, copy_ec));
        return {};
      });
  if (!copied) return std::unexpected(copied.error());
  return Json(clip_files::path_text(**chosen));
}

Result<Json> export_local_action_zip(App& app, std::string_view pet_id, std::string_view clip_key,
                                     std::string_view owner_window) {
  auto clip = exported_clip(app, pet_id, clip_key);
  if (!clip) return std::unexpected(clip.error());
  const std::string& key = clip->key.str();
  // For the key "wave" the suggested name is "wave-webp.zip".
  auto name = sanitize_file_name(key + "-webp.zip");
  if (!name) return std::unexpected(std::string("Invalid file name."));
  auto record = staging_record(app);
  if (!record) return std::unexpected(record.error());
  auto chosen = show_save_dialog(app, *name, {"ZIP", "zip"}, owner_window);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  std::size_t files = 0;
  auto written =
      clip_files::replace_file_via_staging(**record, **chosen, [&](const std::filesystem::path& staging) -> Result<> {
        auto packed = clip_files::build_action_zip(staging, key, clip_files::clip_folder_path(clip->folder, key));
        // The staging file is ours: the person knows the file they chose.
        if (!packed)
          return std::unexpected(clip_files::as_user_knows(packed.error(), staging, clip_files::path_text(**chosen)));
        files = *packed;
        return {};
      });
  if (!written) return std::unexpected(written.error());
  pet_details_log(fmt::format("exported {} files to {}", files, clip_files::path_text(**chosen)));
  return Json(clip_files::path_text(**chosen));
}

Result<Json> download_pet_action_video(App& app, std::string_view url, std::string_view file_name,
                                       std::string_view owner_window, std::uint64_t max_bytes) {
  if (!url.starts_with("https://")) return std::unexpected(std::string("Only https downloads are allowed."));
  auto name = sanitize_file_name(file_name);
  if (!name) return std::unexpected(std::string("Invalid file name."));
  auto record = staging_record(app);
  if (!record) return std::unexpected(record.error());
  auto chosen = show_save_dialog(app, *name, file_filter_for_name(*name), owner_window);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Json(nullptr);
  const auto target = **chosen;

  std::uint64_t received = 0;
  auto saved =
      clip_files::replace_file_via_staging(**record, target, [&](const std::filesystem::path& staging) -> Result<> {
        // There is no O_CREAT, so the staging file must already exist; O_NOFOLLOW makes the open
        // fail if that path is a symbolic link.
        int fd = ::open(staging.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno_error(staging, errno));
        bool too_large = false;
        std::optional<std::string> write_error;
        net::SendControl control;
        control.body_sink = [&](std::string_view piece) {
          received += piece.size();
          // The size is tested before the piece is written, so at most max_bytes reach the file.
          // With a limit of 10, pieces of 6 and 5 bytes are refused at the second, leaving 6
          // written.
          if (received > max_bytes) {
            too_large = true;
            return false;
          }
          // write may take only part of a piece, so the loop resumes at done; a call interrupted
          // by a signal is repeated with nothing advanced.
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
        auto client = net::client_for(net::HttpPurpose::media_download, url);
        auto answer = client->send("GET", std::string(url), {}, std::nullopt, control);
        ::close(fd);
        // The sink's own reasons are tested before the answer, so an oversized body or a full disk
        // is not reported as a network error.
        if (too_large) return std::unexpected(fmt::format("Download is larger than {} bytes.", max_bytes));
        if (write_error) return std::unexpected(*write_error);
        if (!answer) {
          pet_details_log(fmt::format("pet action export GET {} failed: {}", url, answer.error().description));
          return std::unexpected(std::string(kDownloadNetworkError));
        }
        // An error status fails the callback, so whatever body came with it does not replace the
        // chosen file.
        if (!answer->ok()) return std::unexpected(fmt::format("Download failed (HTTP {}).", answer->status));
        return {};
      });
  if (!saved) return std::unexpected(saved.error());
  pet_details_log(fmt::format("pet action export saved {} bytes to {}", received, clip_files::path_text(target)));
  return Json(clip_files::path_text(target));
}

}  // namespace quillow::local_clips
