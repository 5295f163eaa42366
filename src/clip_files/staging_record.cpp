#include <clip_files/staging_record.h>

#include <clip_files/file_util.h>
#include <core/json_strict.h>
#include <platform/atomic_file.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillow::clip_files {

namespace {

// A record lists the exports open at one time: a handful.
constexpr JsonLimits kRecordLimits{.max_depth = 3, .max_bytes = 1u << 20};

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void erase_entry(std::vector<StagingEntry>& entries, const StagingEntry& entry) {
  entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
}

// The ZIP writer's own temporary beside the staging file: the staging name,
// a dot and six letters or digits.
bool is_writer_temporary(std::string_view name, std::string_view staging) {
  if (name.size() != staging.size() + 7 || !name.starts_with(staging) || name[staging.size()] != '.') return false;
  for (char c : name.substr(staging.size() + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Unlinks a name relative to its folder: the name is never followed, and
// only a regular file goes.
bool remove_regular_file(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         ::unlinkat(folder, name, 0) == 0;
}

// The staging file and the writer's temporaries of it; how many went.
std::size_t remove_staging_files(const StagingEntry& entry) {
  const std::string name = staging_path(entry).filename().string();
  const int folder = ::open(entry.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  std::size_t removed = remove_regular_file(folder, name.c_str()) ? 1 : 0;
  std::vector<std::string> temporaries;
  if (const int listing = ::dup(folder); listing >= 0) {
    if (DIR* dir = ::fdopendir(listing)) {
      while (const dirent* e = ::readdir(dir)) {
        if (is_writer_temporary(e->d_name, name)) temporaries.emplace_back(e->d_name);
      }
      ::closedir(dir);
    } else {
      ::close(listing);
    }
  }
  for (const auto& t : temporaries) removed += remove_regular_file(folder, t.c_str()) ? 1 : 0;
  ::close(folder);
  return removed;
}

}  // namespace

std::filesystem::path staging_path(const StagingEntry& entry) {
  return entry.target.parent_path() / (".part-" + entry.id);
}

std::string staging_record_text(const std::vector<StagingEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back({{"target", e.target.string()}, {"id", e.id}});
  // A name that is not UTF-8 is written with replacement characters: it
  // then names no file, and its staging file stays where it is.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::vector<StagingEntry>> parse_staging_record(std::string_view text) {
  auto parsed = parse_json_strict(text, kRecordLimits);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("the staging record is not a list"));
  std::vector<StagingEntry> entries;
  for (const auto& item : *parsed) {
    const bool shaped = item.is_object() && item.size() == 2 && item.contains("target") && item["target"].is_string() &&
                        item.contains("id") && item["id"].is_string();
    if (!shaped) return std::unexpected(std::string("a staging record entry is not {target, id}"));
    StagingEntry entry{item["target"].get<std::string>(), item["id"].get<std::string>()};
    // A NUL would cut the name the system sees to another file's.
    const bool nul = entry.target.native().find('\0') != std::string::npos;
    if (nul || !entry.target.is_absolute() || !entry.target.has_filename() || !is_canonical_uuid(entry.id)) {
      return std::unexpected("a staging record entry names no staging file: " + entry.target.string());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

StagingRecord::StagingRecord(std::filesystem::path file) : file_(std::move(file)) {
  if (auto text = read_whole_file(file_)) {
    if (auto entries = parse_staging_record(*text)) left_ = std::move(*entries);
  }
}

Result<> StagingRecord::add(const StagingEntry& entry) {
  std::lock_guard lock(mutex_);
  open_.push_back(entry);
  if (auto written = write_locked(); !written) {
    open_.pop_back();
    return written;
  }
  return {};
}

void StagingRecord::remove(const StagingEntry& entry) {
  std::lock_guard lock(mutex_);
  erase_entry(open_, entry);
  (void)write_locked();
}

std::size_t StagingRecord::sweep_left_over() {
  const auto listed = left_over();
  std::size_t removed = 0;
  // Outside the lock: a folder on a slow disk must not hold up the exports.
  for (const auto& entry : listed) removed += remove_staging_files(entry);
  std::lock_guard lock(mutex_);
  for (const auto& entry : listed) erase_entry(left_, entry);
  (void)write_locked();
  return removed;
}

std::vector<StagingEntry> StagingRecord::left_over() const {
  std::lock_guard lock(mutex_);
  return left_;
}

Result<> StagingRecord::write_locked() {
  std::vector<StagingEntry> all = left_;
  all.insert(all.end(), open_.begin(), open_.end());
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return std::unexpected(file_error(file_.parent_path(), ec));
  return platform::write_file_atomically(file_, staging_record_text(all));
}

}  // namespace quillow::clip_files
