#pragma once

#include <core/app.h>
#include <core/named_mutex.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillow::action_lifecycle {

// Debug-only timing of one attempt's local stages.
struct StageTimingRecord {
  std::string pet;
  std::string action;
  std::string stage;
  std::vector<std::pair<std::string, double>> stages;  // seconds per stage name, first-seen order
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point stage_started;
};

struct StageTimings {
  NamedMutex mutex{"stage timing lock"};                       // taken alone
  std::unordered_map<std::string, StageTimingRecord> records;  // attempt id -> record
};

StageTimings& stage_timings(App& app);  // created on first use

// Closes the stage in progress at `now` (a negative interval counts as 0).
void add_stage_seconds(StageTimingRecord& record, std::chrono::steady_clock::time_point now);

// Opens or advances the attempt's record for a stage report.
void note_stage(App& app, const std::string& attempt_id, const std::string& pet, const std::string& action,
                const std::string& stage, std::chrono::steady_clock::time_point now);

// Removes the attempt's record and gives its line (without the tag):
// {"action","outcome","pet","stages_s","total_s"}, numbers to two decimals.
std::optional<std::string> finish_stage_timing(App& app, const std::string& attempt_id, std::string_view outcome,
                                               std::chrono::steady_clock::time_point now);

}  // namespace quillow::action_lifecycle
