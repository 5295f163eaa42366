/*
 * Gets the source of an action's clip, a video or a PNG strip, and turns it into an installed
 * clip. The source comes from the cache when a usable one is there; otherwise it is downloaded,
 * checked, and cached under the runtime states lock while the attempt is still current. Either way
 * a copy lands in a private work folder, on which the media job runs. The job talks back through
 * hooks that report progress and repeat the currency check around the install. At the end the
 * installed clip's manifest is read back for its path.
 */
#include <action_video_fetch/source_fetch.h>

#include <action_lifecycle/runtime.h>
#include <action_lifecycle/stage_reports.h>
#include <action_video_fetch/download.h>
#include <clip_files/file_util.h>
#include <clip_files/layout.h>
#include <clip_files/manifest.h>
#include <clip_files/source_cache.h>
#include <core/ascii.h>
#include <core/file_read.h>
#include <core/text.h>
#include <media_processing/media_job.h>
#include <media_processing/strip_processor.h>
#include <store/pet_id.h>
#include <store/pet_fields.h>
#include <store/pets.h>

#include <fstream>
#include <span>

namespace quillow::action_video_fetch {

namespace fs = std::filesystem;
using namespace action_lifecycle;

namespace {

// The eight bytes that open a PNG file. None of them is zero, so the view made from the literal
// covers them all.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Removes the work folder when the fetch ends, on every road.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    // The overload with an error code keeps a filesystem error from being thrown out of the
    // destructor. A folder that is already gone is no error either, which matters because the
    // fetch also removes it itself.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Replaces what the path held. The flush comes before the test, so a write that fails only when
// the buffer is emptied is still noticed.
Result<> write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return std::unexpected(path.string() + ": write failed");
  return {};
}

// An existing target is replaced; without that option a file already in place would make the copy
// fail.
Result<> copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Usable means that the strip loader accepts the content, not just that the file exists. A file
// that cannot be read counts as unusable, not as an error.
bool strip_usable(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return false;
  return media_processing::load_strip_png(byte_span(*bytes)).has_value();
}

bool source_usable(const fs::path& path, bool strip) {
  return strip ? strip_usable(path) : clip_files::is_readable_video_file(path);
}

// Looks in up to two places. The first path is taken only if it is a regular file that passes the
// check for its kind, and a readable descriptor decides that kind before the caller's `strip`
// does. A strip search ends there with none; a video search goes on to a second lookup, whose
// answer is returned as it is.
std::optional<fs::path> cached_source(const fs::path& pet_folder, const LifecycleServices::WorkerInput& in,
                                      bool strip) {
  if (auto path = clip_files::source_cache_path(pet_folder, in.action_key, in.task_id, in.source_url, strip)) {
    auto descriptor = clip_files::read_source_descriptor(clip_files::source_descriptor_path(*path));
    const bool as_strip = descriptor ? descriptor->media_kind == clip_files::MediaKind::strip : strip;
    if (fs::is_regular_file(*path) && source_usable(*path, as_strip)) return path;
  }
  if (strip) return std::nullopt;
  return clip_files::source_cache_file_path(pet_folder, in.action_key, in.task_id, in.source_url);
}

// The outer result tells of a database failure, the inner optional of a missing colour. The caller
// treats both as having no hint.
Result<std::optional<std::string>> stored_screen_color(App& app, const std::string& pet_id) {
  return store::database_state(app).with_connection(
      [&](store::Connection& connection) { return store::read_pet_screen_color(connection, pet_id); });
}

// Tries the candidates in order and returns the first body that arrives. Each failed address adds
// itself and its reason to one text, joined by "; ", which is used only when no candidate worked.
Result<std::string> download_video(App& app, std::string_view url, const ProgressTarget& target) {
  auto candidates = video_candidates(url);
  if (candidates.empty()) return std::unexpected(std::string("empty download URL"));
  std::string failures;
  for (const auto& candidate : candidates) {
    auto body = download_limited(app, candidate, kVideoLimit, "Downloaded video is empty or too large.", target);
    if (body) return body;
    if (!failures.empty()) failures += "; ";
    failures += candidate + ": " + body.error();
  }
  return std::unexpected("Video download failed (" + failures + ").");
}

// The reverse of step_name, found by comparison so that the names are not spelled out a second
// time. An unknown name gives none.
std::optional<PipelineStepId> step_of(std::string_view name) {
  for (auto id : {PipelineStepId::Playable, PipelineStepId::Video, PipelineStepId::Download, PipelineStepId::Process,
                  PipelineStepId::Install}) {
    if (step_name(id) == name) return id;
  }
  return std::nullopt;
}

// The same search for statuses. A status that is not in this list cannot be reported by the media
// job, as the hook drops names it does not find.
std::optional<PipelineStepStatus> status_of(std::string_view name) {
  for (auto s : {PipelineStepStatus::Pending, PipelineStepStatus::Running, PipelineStepStatus::Completed,
                 PipelineStepStatus::Skipped, PipelineStepStatus::Failed}) {
    if (status_name(s) == name) return s;
  }
  return std::nullopt;
}

// The job reports through the stage reports and installs only while the
// attempt is still the action's current one.
media_processing::MediaJobHooks media_job_hooks(AppHandle app, const LifecycleServices::WorkerInput& in) {
  media_processing::MediaJobHooks hooks;
  // `app` and `in` are captured by value, so the hooks do not depend on the caller's reference to
  // the input staying alive.
  hooks.report_stage = [app, in](std::string_view stage, std::optional<std::uint64_t> completed,
                                 std::optional<std::uint64_t> total, bool forced) {
    report_action_stage(in.attempt_id, *app, in.pet_id, in.action_key, std::string(stage), completed, total, forced);
  };
  hooks.report_pipeline_step = [app, in](std::string_view step, std::string_view status,
                                         std::optional<std::string_view> detail) {
    auto id = step_of(step);
    auto st = status_of(status);
    if (!id || !st) return;
    (void)report_pipeline_step(*app, in.pet_id, in.action_key, in.attempt_id, *id, *st,
                               detail ? std::optional<std::string>(std::string(*detail)) : std::nullopt);
  };
  hooks.install_if_current = [app, in](const std::function<Result<>()>& install) -> Result<> {
    auto locked = runtime_states_state(*app).lock();
    if (!locked) return std::unexpected(locked.error());
    const auto* entry = find_action_entry(locked->map(), in.pet_id, in.action_key);
    if (!entry) return std::unexpected(std::string("Action no longer exists"));
    if (entry->attempt_id != in.attempt_id ||
        (entry->phase != ActionPhase::downloading && entry->phase != ActionPhase::processing)) {
      return std::unexpected(std::string("Action processing was cancelled."));
    }
    // Runs while `locked` is still held, so the entry checked above cannot change through that
    // lock before the install ends.
    return install();
  };
  return hooks;
}

}  // namespace

std::vector<std::string> video_candidates(std::string_view raw) {
  const std::string url(trim(raw));
  if (url.empty()) return {};
  std::vector<std::string> out{url};
  // The path ends before a query or fragment.
  const auto path_end = url.find_first_of("?#");
  const std::string path = url.substr(0, path_end);
  const auto scheme = path.find("://");
  // The length test keeps `size() - 5` from wrapping around on a short path.
  if (scheme != std::string::npos && path.size() >= 5) {
    const std::string tail = ascii_lower(std::string_view(path).substr(path.size() - 5));
    if (tail == ".webm" && path.find('/', scheme + 3) != std::string::npos) {
      std::string mp4 =
          path.substr(0, path.size() - 5) + ".mp4" + (path_end == std::string::npos ? "" : url.substr(path_end));
      if (mp4 != url) out.push_back(std::move(mp4));
    }
  }
  return out;
}

Result<std::string> fetch_action_source(AppHandle handle, const LifecycleServices::WorkerInput& in) {
  App& app = *handle;
  auto pet = store::PetId::parse(in.pet_id);
  if (!pet) return std::unexpected("Invalid pet id: " + in.pet_id);
  auto pet_folder = store::pets_dir_path(app, *pet);
  if (!pet_folder) return std::unexpected(pet_folder.error());
  std::error_code ec;
  fs::create_directories(*pet_folder, ec);
  if (ec) return std::unexpected(ec.message());

  // An attempt without a descriptor is treated as a video.
  const clip_files::SourceCacheDescriptor descriptor = in.descriptor.value_or(
      clip_files::SourceCacheDescriptor{clip_files::MediaKind::video, std::nullopt, 8, std::nullopt});
  const bool strip = descriptor.media_kind == clip_files::MediaKind::strip;
  // The guard exists before the folder does, so a creation that fails partway is cleaned up as
  // well.
  WorkFolder work{clip_files::new_work_folder_path(*pet_folder)};
  fs::create_directories(work.path, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path source_file = work.path / (strip ? "source.png" : "source.mp4");
  const ProgressTarget target{in.pet_id, in.action_key, in.attempt_id};

  if (auto cached = cached_source(*pet_folder, in, strip)) {
    (void)report_pipeline_step(app, in.pet_id, in.action_key, in.attempt_id, PipelineStepId::Download,
                               PipelineStepStatus::Skipped, strip ? "cached_strip" : "cached_video");
    // The job gets its own copy and does not work on the cache entry itself.
    if (auto copied = copy_over(*cached, source_file); !copied) return std::unexpected(copied.error());
  } else {
    // An address is needed only on this branch, after the cache gave nothing.
    if (!in.source_url || trim(*in.source_url).empty()) {
      return std::unexpected(std::string(strip ? "No action strip is available. Generate this action first."
                                               : "No original MP4 is available. Generate this action first."));
    }
    report_action_stage(in.attempt_id, app, in.pet_id, in.action_key, "downloading", 0, std::nullopt, true);
    // Starts as an error because a default-made result would count as a success; both branches
    // below replace it.
    Result<std::string> body = std::unexpected(std::string());
    if (strip) {
      body =
          download_limited(app, *in.source_url, kStripLimit, "PNG download exceeds the supported size limit.", target);
      // A cheap look at the first bytes, before anything is written. Whether the image can really
      // be loaded is tested further down, on the file.
      if (body && !body->starts_with(kPngSignature))
        return std::unexpected(std::string("Downloaded file is not a PNG."));
    } else {
      body = download_video(app, *in.source_url, target);
    }
    if (!body) return std::unexpected(body.error());
    // Completed and total are the same number, so the transfer shows as full even when the server
    // announced no length.
    report_action_stage(in.attempt_id, app, in.pet_id, in.action_key, "downloading", body->size(), body->size(), true);
    if (auto written = write_file(source_file, *body); !written) return std::unexpected(written.error());
    body->clear();
    // Comes before the cache write, so an unreadable download is not kept for later attempts.
    if (!source_usable(source_file, strip)) {
      return std::unexpected(std::string(strip ? "Downloaded strip is not a readable PNG."
                                               : "Downloaded source is not a readable video container."));
    }
    auto cache = clip_files::source_cache_path(*pet_folder, in.action_key, in.task_id, in.source_url, strip);
    if (!cache) return std::unexpected(std::string("Missing source identity"));
    {
      // The currency check and the cache write belong together: a reset
      // cannot come between them.
      auto locked = runtime_states_state(app).lock();
      if (!locked) return std::unexpected(locked.error());
      const auto* entry = find_action_entry(locked->map(), in.pet_id, in.action_key);
      if (!entry) return std::unexpected(std::string("Action no longer exists"));
      // An attempt that was replaced fails on its id, and one that has left these two phases fails
      // on the phase. In both cases nothing is written to the cache.
      if (entry->attempt_id != in.attempt_id ||
          (entry->phase != ActionPhase::downloading && entry->phase != ActionPhase::processing)) {
        return std::unexpected(std::string("Action processing was cancelled."));
      }
      if (auto stored = clip_files::write_source_meta(*cache, source_file, descriptor); !stored) {
        return std::unexpected(stored.error());
      }
    }
    // The lock is already released here, so this copy does not hold up other changes of action
    // state.
    if (auto copied = copy_over(*cache, source_file); !copied) return std::unexpected(copied.error());
  }
  report_action_stage(in.attempt_id, app, in.pet_id, in.action_key, "downloaded", std::nullopt, std::nullopt, true);

  // The descriptor's colour goes first. The pet's stored colour is asked for only when that gives
  // none, and a database error then leaves the job without a hint instead of ending the fetch.
  auto color = clip_files::parse_screen_color(descriptor.screen_color.value_or(""));
  if (!color) {
    if (auto stored = stored_screen_color(app, in.pet_id); stored && *stored) {
      color = clip_files::parse_screen_color(**stored);
    }
  }
  media_processing::MediaJobInput job;
  job.app = handle;
  job.pet_id = in.pet_id;
  job.action_key = in.action_key;
  job.attempt_id = in.attempt_id;
  job.source_file = source_file;
  // Lies inside the work folder, so the frames are removed together with it.
  job.frame_folder = work.path / "frames";
  job.pet_folder = *pet_folder;
  job.task_id = in.task_id;
  job.source_url = in.source_url;
  job.frame_layout = descriptor.frame_layout;
  job.fps = descriptor.fps;
  job.media_kind = descriptor.media_kind;
  job.screen_color_hint = color;
  job.cancel = in.cancel;
  // A strip is handed over as bytes besides its path; a video goes by path alone.
  if (strip) {
    auto bytes = read_whole_file(source_file);
    if (!bytes) return std::unexpected(bytes.error());
    job.strip_bytes = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  Result<> processed = std::unexpected(std::string());
  // A standard exception becomes an ordinary error here, so the clean-up and the rewriting of
  // paths below apply to it too.
  try {
    processed = media_processing::run_media_processing_job(job, media_job_hooks(handle, in));
  } catch (const std::exception& e) {
    processed = std::unexpected(std::string("media job failed: ") + e.what());
  }
  // Removed before the clip is read back. If this fails, the guard tries once more on return.
  fs::remove_all(work.path, ec);
  // The user knows the clip, not the work folder its frames were made in.
  if (!processed) {
    // The frame folder's path begins with the work folder's, so the longer one is handled first;
    // the other order could leave a stray "frames" in the text.
    return std::unexpected(clip_files::as_user_knows(
        clip_files::as_user_knows(processed.error(), job.frame_folder, in.action_key), work.path, in.action_key));
  }
  auto clip = clip_files::read_clip_manifest_in(*pet_folder, in.action_key);
  if (!clip) return std::unexpected(clip.error());
  return clip->manifest_path;
}

}  // namespace quillow::action_video_fetch
