#pragma once

#include <action_lifecycle/action_state.h>
#include <core/json.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillow::action_lifecycle {

// Parses an answer body; documents nested deeper than the parser can take
// safely are refused before parsing. A member given twice: the later counts.
std::expected<Json, std::string> parse_answer_body(std::string_view body);

// One entry of a poll answer, as the poller applies it.
struct PolledTask {
  std::string task_id;
  std::string status;  // unchanged; "failed" for an `errors` entry
  std::optional<CloudCompletedAsset> completed_asset;
  std::optional<std::string> error;
  bool operator==(const PolledTask&) const = default;
};

// One `PollTaskDto`, read; `error` is the message of its error payload.
struct PollTaskDto {
  std::string task_id;
  std::string status;
  std::optional<std::string> error;
  std::optional<CloudCompletedAsset> completed_asset;
};

// Reads one task object; the reason when it breaks the format.
std::expected<PollTaskDto, std::string> read_poll_task_dto(const Json& value);

// Every `tasks` entry, then every `errors` entry; the reason when the
// answer is unreadable (a malformed `errors` list alone is ignored).
std::expected<std::vector<PolledTask>, std::string> read_poll_answer(const Json& answer);

PolledTask polled_task_from_dto(const PollTaskDto& dto);

// The status text as the state machine sees it.
CloudJobStatus map_cloud_status(const PolledTask& task);

// What a start answer hands back to generation dispatch.
struct StartSummary {
  std::string task_id;
  std::string status;
  std::optional<std::string> download_url;
  std::optional<std::string> error_message;
};
StartSummary task_summary_from_dto(const PollTaskDto& dto);

// The `data` of an action-gen answer (a `DesktopActionJob`).
std::expected<StartSummary, std::string> read_desktop_action_job(const Json& data);

}  // namespace quillow::action_lifecycle
