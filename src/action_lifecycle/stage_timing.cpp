/*
 * Adds up how long an attempt spends in its named stages and gives the result as one JSON line.
 * note_stage opens a record at the first report and closes a stage when the name changes;
 * finish_stage_timing closes the last stage and removes the record. Both hold the timings lock
 * while they touch the shared map.
 */
#include <action_lifecycle/stage_timing.h>

#include <core/json.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace quillow::action_lifecycle {

StageTimings& stage_timings(App& app) {
  if (auto existing = app.state().try_get<StageTimings>()) return *existing;
  return *app.state().manage(std::make_shared<StageTimings>());
}

namespace {
double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to < from) return 0;
  return std::chrono::duration<double>(to - from).count();
}

nlohmann::json two_decimals(double value) {
  const double rounded = std::round(value * 100.0) / 100.0;
  // JSON has no infinity or NaN, so such a value becomes null.
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}
}  // namespace

// A stage entered again adds to its first entry: sampling 2 s, encoding 1 s, sampling 3 s gives
// sampling 5 and encoding 1. stage_started is left alone, so a caller that keeps the record must
// reset it.
void add_stage_seconds(StageTimingRecord& record, std::chrono::steady_clock::time_point now) {
  const double seconds = seconds_between(record.stage_started, now);
  for (auto& [name, total] : record.stages) {
    if (name == record.stage) {
      total += seconds;
      return;
    }
  }
  record.stages.emplace_back(record.stage, seconds);
}

void note_stage(App& app, const std::string& attempt_id, const std::string& pet, const std::string& action,
                const std::string& stage, std::chrono::steady_clock::time_point now) {
  auto& timings = stage_timings(app);
  std::lock_guard lock(timings.mutex);
  auto it = timings.records.find(attempt_id);
  if (it == timings.records.end()) {
    timings.records.emplace(attempt_id, StageTimingRecord{pet, action, stage, {}, now, now});
    return;
  }
  auto& record = it->second;
  // Repeated reports of one stage keep its start time, so the whole span is counted when the name
  // changes.
  if (record.stage == stage) return;
  add_stage_seconds(record, now);
  record.stage = stage;
  record.stage_started = now;
}

std::optional<std::string> finish_stage_timing(App& app, const std::string& attempt_id, std::string_view outcome,
                                               std::chrono::steady_clock::time_point now) {
  // The record is moved out under the lock and formatted after its release. A second finish for
  // the same attempt finds nothing and gives none.
  std::optional<StageTimingRecord> record;
  {
    auto& timings = stage_timings(app);
    std::lock_guard lock(timings.mutex);
    auto it = timings.records.find(attempt_id);
    if (it == timings.records.end()) return std::nullopt;
    record = std::move(it->second);
    timings.records.erase(it);
  }
  add_stage_seconds(*record, now);
  // Keys in sorted order, as nlohmann's plain json keeps them.
  nlohmann::json line = nlohmann::json::object();
  line["action"] = record->action;
  line["outcome"] = outcome;
  line["pet"] = record->pet;
  nlohmann::json stages = nlohmann::json::object();
  for (const auto& [name, seconds] : record->stages) stages[name] = two_decimals(seconds);
  line["stages_s"] = std::move(stages);
  line["total_s"] = two_decimals(seconds_between(record->started, now));
  return line.dump();
}

}  // namespace quillow::action_lifecycle
