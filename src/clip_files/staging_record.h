#pragma once

#include <core/result.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::clip_files {

// A staging file beside a file being replaced: `.part-<id>` in the target's
// folder, where `id` is a canonical lower-case UUID. The name does not grow
// with the target's, so it fits wherever the target's name does.
struct StagingEntry {
  std::filesystem::path target;
  std::string id;
  bool operator==(const StagingEntry&) const = default;
};

std::filesystem::path staging_path(const StagingEntry& entry);

// The record's text: a JSON array of {"target", "id"}. Reading is strict
// (size and nesting capped); an entry whose target is not absolute or whose
// id is not a canonical UUID makes the whole text an error.
std::string staging_record_text(const std::vector<StagingEntry>& entries);
Result<std::vector<StagingEntry>> parse_staging_record(std::string_view text);

// The staging files this program has open, kept in a file of its own data
// folder, written whole each time (a kill leaves the old record or the new),
// so that the start after a crash can remove what the crash left beside the
// person's files.
class StagingRecord {
 public:
  // Takes what an earlier run left in `file`; a missing or damaged record
  // holds nothing.
  explicit StagingRecord(std::filesystem::path file);

  // Listed before the staging file is made: a crash right after leaves it listed.
  Result<> add(const StagingEntry& entry);
  // After the rename or the removal; a record not rewritten only lists a
  // name that no longer exists.
  void remove(const StagingEntry& entry);

  // Removes the staging files an earlier run listed that are still there, as
  // regular files under exactly their staging name (a link is left alone),
  // with the ZIP writer's temporaries of that name (`<staging>.` and six
  // letters or digits), then drops those entries from the record. Returns
  // how many files it removed.
  std::size_t sweep_left_over();

  std::vector<StagingEntry> left_over() const;

 private:
  Result<> write_locked();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<StagingEntry> open_;  // by this run
  std::vector<StagingEntry> left_;  // by an earlier run, until swept
};

}  // namespace quillow::clip_files
