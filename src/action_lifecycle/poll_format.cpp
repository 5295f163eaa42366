/*
 * Turns the service's JSON answers about generation tasks into typed values and maps their status
 * texts to job states. Readers check the shape member by member and return the first problem as
 * text, so a caller gets either a whole value or a reason. Poll answers and catalog starts share
 * one task reader, while the desktop job answer has its own and ends in the same start summary. A
 * task's download is worked out once, while the task is read, and later steps only pass it on.
 */
#include <action_lifecycle/poll_format.h>
#include <core/json_strict.h>

#include <core/ascii.h>
#include <core/json_fields.h>
#include <core/router.h>
#include <core/text.h>

#include <cstdint>
#include <limits>

namespace quillow::action_lifecycle {

namespace {

using Reason = std::unexpected<std::string>;

Reason bad(std::string text) { return Reason(std::move(text)); }

struct AssetDto {
  std::string url;
  std::optional<std::string> mime_type;
  std::optional<clip_files::FrameLayout> frame_layout;
  std::optional<std::string> screen_color;
};

// Optional members have two levels of result: an outer error means the member is there but
// unreadable, while an empty inner value means it is absent. Only the first fails the asset.
std::expected<AssetDto, std::string> read_asset(const Json& value) {
  if (!value.is_object()) return bad("asset must be an object");
  AssetDto asset;
  auto url = required_string(value, "url");
  if (!url) return bad(url.error());
  asset.url = std::move(*url);
  auto mime = optional_string(value, "mimeType");
  if (!mime) return bad(mime.error());
  asset.mime_type = std::move(*mime);
  if (const Json* meta = optional_member(value, "processingMetadata")) {
    if (!meta->is_object()) return bad("processingMetadata must be an object");
    if (const Json* layout = optional_member(*meta, "frameLayout")) {
      if (!layout->is_object()) return bad("frameLayout must be an object");
      auto columns = required_u32(*layout, "columns");
      auto rows = required_u32(*layout, "rows");
      auto count = required_u32(*layout, "frameCount");
      auto fps = required_u32(*layout, "fps");
      // A layout needs all four numbers. The first bad one in this order is reported, and no
      // partial layout is kept.
      for (const auto* part : {&columns, &rows, &count, &fps}) {
        if (!*part) return bad(part->error());
      }
      asset.frame_layout = clip_files::FrameLayout{*columns, *rows, *count, *fps};
    }
    auto color = optional_string(*meta, "screenColor");
    if (!color) return bad(color.error());
    asset.screen_color = std::move(*color);
  }
  return asset;
}

// Gives a download only for a completed task whose first asset has a URL that is not blank.
// Further assets are ignored, even when the first one is unusable.
std::optional<CloudCompletedAsset> completed_asset(const std::string& status, const std::vector<AssetDto>* assets) {
  if (status != "completed" || !assets || assets->empty()) return std::nullopt;
  const AssetDto& first = assets->front();
  const std::string url(trim(first.url));
  if (url.empty()) return std::nullopt;
  const std::string mime = ascii_lower(first.mime_type.value_or(""));
  SourceCacheDescriptor descriptor;
  descriptor.frame_layout = first.frame_layout;
  // Compared in lower case and by its ending, so "IMAGE/PNG" counts, but "image/png; q=1" does
  // not.
  const bool png = mime.size() >= 4 && mime.ends_with("/png");
  // A strip needs both a PNG type and a frame layout, since the layout says how to cut it. A PNG
  // without a layout is described as a video.
  descriptor.media_kind = first.frame_layout && png ? clip_files::MediaKind::strip : clip_files::MediaKind::video;
  // The layout's own rate wins: a layout with fps 12 gives 12, and no layout gives 8.
  descriptor.fps = first.frame_layout ? first.frame_layout->fps : 8;
  descriptor.screen_color = first.screen_color;
  return CloudCompletedAsset{url, std::move(descriptor)};
}

}  // namespace

std::expected<Json, std::string> parse_answer_body(std::string_view body) {
  // A member given twice keeps its later value in these answers.
  return parse_json_strict(body, JsonLimits{.later_duplicate_wins = true});
}

std::expected<PollTaskDto, std::string> read_poll_task_dto(const Json& value) {
  if (!value.is_object()) return bad("task must be an object");
  PollTaskDto dto;
  auto task_id = required_string(value, "taskId");
  if (!task_id) return bad(task_id.error());
  dto.task_id = std::move(*task_id);
  auto status = required_string(value, "status");
  if (!status) return bad(status.error());
  dto.status = std::move(*status);
  // Checked for its type but not kept, so a malformed kind still refuses the task.
  if (auto kind = optional_string(value, "kind"); !kind) return bad(kind.error());
  if (const Json* error = optional_member(value, "error")) {
    if (!error->is_object()) return bad("error must be an object");
    auto message = required_string(*error, "message");
    if (!message) return bad(message.error());
    dto.error = std::move(*message);
  }
  // Empty means there was no output at all. That and an empty asset list both end without a
  // download.
  std::optional<std::vector<AssetDto>> assets;
  if (const Json* output = optional_member(value, "output")) {
    if (!output->is_object()) return bad("output must be an object");
    auto it = required_member(*output, "assets");
    if (!it) return bad(it.error());
    if (!(*it)->is_array()) return bad("assets must be an array");
    assets.emplace();
    for (const auto& element : **it) {
      auto asset = read_asset(element);
      if (!asset) return bad(asset.error());
      assets->push_back(std::move(*asset));
    }
  }
  // Worked out last because it needs both status and assets. Assets of a task still running are
  // checked above and then dropped.
  dto.completed_asset = completed_asset(dto.status, assets ? &*assets : nullptr);
  return dto;
}

PolledTask polled_task_from_dto(const PollTaskDto& dto) {
  return PolledTask{dto.task_id, dto.status, dto.completed_asset, dto.error};
}

// One malformed task refuses the whole answer, whereas a malformed error list costs only the error
// entries.
std::expected<std::vector<PolledTask>, std::string> read_poll_answer(const Json& answer) {
  if (!answer.is_object()) return bad("answer must be an object");
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return bad("missing `data`");
  auto tasks = required_member(*data, "tasks");
  if (!tasks) return bad(tasks.error());
  if (!(*tasks)->is_array()) return bad("tasks must be an array");
  std::vector<PolledTask> out;
  for (const auto& element : **tasks) {
    auto dto = read_poll_task_dto(element);
    if (!dto) return bad(dto.error());
    out.push_back(polled_task_from_dto(*dto));
  }
  // A malformed `errors` list counts as empty.
  std::vector<PolledTask> errors;
  auto list = data->find("errors");
  if (list != data->end() && list->is_array()) {
    for (const auto& element : *list) {
      if (!element.is_object()) {
        // Entries collected before the bad one go too: if the third of three is malformed, no
        // errors are reported, while the tasks read above stay.
        errors.clear();
        break;
      }
      auto task_id = required_string(element, "taskId");
      auto message = required_string(element, "message");
      if (!task_id || !message) {
        errors.clear();
        break;
      }
      // An error entry becomes a failed task with its message, so callers handle both lists in the
      // same way.
      errors.push_back(PolledTask{*task_id, "failed", std::nullopt, *message});
    }
  }
  // Errors follow the tasks, so an id found in both lists appears twice, with the failed entry
  // later.
  out.insert(out.end(), std::make_move_iterator(errors.begin()), std::make_move_iterator(errors.end()));
  return out;
}

CloudJobStatus map_cloud_status(const PolledTask& task) {
  const auto& s = task.status;
  if (s == "queued") return cloud::Queued{};
  if (s == "running" || s == "generating" || s == "processing") return cloud::Generating{};
  if (s == "completed") {
    if (task.completed_asset) return cloud::Completed{*task.completed_asset};
    // Completed without a usable download counts as still generating, not as a failure.
    return cloud::Generating{};
  }
  // Covers "failed" and any status not named above. A status of "expired" with no error text gives
  // "Generation failed."
  return cloud::Failed{task.error.value_or("Generation failed.")};
}

StartSummary task_summary_from_dto(const PollTaskDto& dto) {
  std::optional<std::string> url;
  if (dto.completed_asset) url = dto.completed_asset->download_url;
  return StartSummary{dto.task_id, dto.status, std::move(url), dto.error};
}

// Stricter than its result needs: all six texts must be present, though only the task id and
// status are kept.
std::expected<StartSummary, std::string> read_desktop_action_job(const Json& data) {
  if (!data.is_object()) return bad("data must be an object");
  StartSummary summary;
  for (const char* key : {"taskId", "petId", "clipKey", "status", "createdAt", "updatedAt"}) {
    auto value = required_string(data, key);
    if (!value) return bad(value.error());
    if (std::string_view(key) == "taskId") summary.task_id = *value;
    if (std::string_view(key) == "status") summary.status = *value;
  }
  // Only its presence is required; the content is not looked at.
  if (auto metrics = required_member(data, "metrics"); !metrics) return bad(metrics.error());
  for (const char* key : {"videoUrl", "clipVideoUrl", "mediaType", "expiresAt"}) {
    // These are checked for type and then ignored; the download comes from `rawVideoUrl` alone.
    if (auto value = optional_string(data, key); !value) return bad(value.error());
  }
  auto raw = optional_string(data, "rawVideoUrl");
  if (!raw) return bad(raw.error());
  // A blank URL counts as none, and surrounding spaces are removed from a real one.
  if (*raw && !trim(**raw).empty()) summary.download_url = std::string(trim(**raw));
  auto error = optional_string(data, "errorMessage");
  if (!error) return bad(error.error());
  summary.error_message = std::move(*error);
  return summary;
}

}  // namespace quillow::action_lifecycle
