/*
 * Declares the entry point for teaching an action together with the lookups it is built from,
 * which pass their pick along as a ChosenSource.
 */
#pragma once

#include <action_lifecycle/runtime.h>
#include <net/service_error.h>

namespace quillow::action_lifecycle {

// The default value means a new cloud generation. A url can accompany LocalFile, and task_id is
// set only when the state already had a task.
struct ChosenSource {
  std::optional<std::string> url;
  std::optional<std::string> task_id;
  ActionSource kind = ActionSource::Cloud;
  bool operator==(const ChosenSource&) const = default;
};

// Doubles as the error value that teach_action_task compares against, so choose_action_source must
// return exactly this text.
inline constexpr std::string_view kNoOriginalMp4 = "No original MP4 to key.";

// The body of `teach_action`; its answer is the action state's JSON.
net::ServiceResult<ActionState> teach_action_task(App& app, std::string_view pet_id, std::string_view action_key,
                                                  const std::optional<std::string>& mode, bool force_new, bool rekey);

// The manifest path of a valid installed clip, or none.
Result<std::optional<std::string>> validate_action_clip(App& app, const std::string& pet_id,
                                                        const std::string& action_key);
// Succeeds for non-custom keys without any lookup.
Result<> lookup_action_sources(App& app, const std::string& pet_id, const std::string& action_key);
Result<std::optional<std::string>> find_raw_video_url(App& app, const std::string& pet_id,
                                                      const std::string& action_key);
// Expects a state read beforehand; of it, only task_id is used.
Result<ChosenSource> choose_action_source(App& app, const std::string& pet_id, const std::string& action_key,
                                          bool force_new, bool rekey, const ActionState& state);
// False also covers an unusable pet id or folder.
bool source_file_cached(App& app, const std::string& pet_id, const std::string& action_key,
                        const std::optional<std::string>& task_id, const std::optional<std::string>& raw_url);

}  // namespace quillow::action_lifecycle
