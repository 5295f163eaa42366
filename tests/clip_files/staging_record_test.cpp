// The record of export staging files and the sweep at the start after a crash.
#include <clip_files/file_util.h>
#include <clip_files/staging_record.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace quillow::clip_files::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kOtherId = "9a0c0305-e82c-4330-8f25-04e04f8941d3";

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What an earlier run may have left at a listed staging name, and what the
// sweep must do with it.
TEST(StagingRecord, the_sweep_removes_only_listed_staging_files_and_never_follows_a_link) {
  struct Case {
    const char* left;
    std::function<void(const fs::path& staging, const fs::path& folder)> make;
    bool removed;
    bool kept;  // something is still at the staging name
  };
  const Case cases[] = {
      {"a cut staging file", [](const fs::path& s, const fs::path&) { put(s, "cut"); }, true, false},
      {"an empty staging file", [](const fs::path& s, const fs::path&) { put(s, ""); }, true, false},
      // Someone else's file behind a link: the link stays, and so does the file.
      {"a link to another file", [](const fs::path& s, const fs::path& f) { fs::create_symlink(f / "other.txt", s); },
       false, true},
      {"a dangling link", [](const fs::path& s, const fs::path& f) { fs::create_symlink(f / "gone", s); }, false, true},
      {"a folder", [](const fs::path& s, const fs::path&) { fs::create_directory(s); }, false, true},
      {"nothing (the export finished)", [](const fs::path&, const fs::path&) {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    quillow::testing::TempDir dir;
    const auto folder = dir.path() / "Downloads";
    fs::create_directories(folder);
    const StagingEntry entry{folder / "clip.zip", kId};
    const auto staging = staging_path(entry);
    ASSERT_EQ(staging, folder / (std::string(".part-") + kId));
    put(entry.target, "the whole old file");
    put(folder / "other.txt", "not ours");
    // Staging names the record does not list: another id, and the same id in another folder.
    const auto unlisted = folder / (std::string(".part-") + kOtherId);
    const auto other_target = dir.path() / "Elsewhere" / (std::string(".part-") + kId);
    fs::create_directories(other_target.parent_path());
    put(unlisted, "unlisted");
    put(other_target, "unlisted");
    // The ZIP writer's temporary of the staging file goes with it; a name
    // that only looks alike stays.
    const fs::path temporary = staging.string() + ".8j157s";
    const fs::path alike = staging.string() + ".8j157";
    put(temporary, "cut zip");
    put(alike, "not a temporary");
    c.make(staging, folder);

    const auto file = dir.path() / "local" / "export-staging.json";
    {
      StagingRecord crashed(file);
      ASSERT_TRUE(crashed.add(entry));
      // Killed here: the record stays as it is on disk.
    }
    StagingRecord restarted(file);
    EXPECT_EQ(restarted.left_over(), std::vector<StagingEntry>{entry});
    EXPECT_EQ(restarted.sweep_left_over(), c.removed ? 2u : 1u);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(alike));
    EXPECT_EQ(fs::exists(fs::symlink_status(staging)), c.kept);
    EXPECT_EQ(slurp(entry.target), "the whole old file");
    EXPECT_EQ(slurp(folder / "other.txt"), "not ours");
    EXPECT_TRUE(fs::exists(unlisted));
    EXPECT_TRUE(fs::exists(other_target));
    // The record is cleared: the next start has nothing to sweep.
    EXPECT_TRUE(StagingRecord(file).left_over().empty());
  }
}

TEST(StagingRecord, a_record_that_is_not_what_the_program_writes_lists_nothing) {
  const std::string target = "/home/someone/Downloads/clip.zip";
  const std::string good = R"([{"target":")" + target + R"(","id":")" + kId + R"("}])";
  ASSERT_EQ(parse_staging_record(good), (std::vector<StagingEntry>{{target, kId}}));
  const std::string damaged[] = {
      "",
      "{}",
      R"([{"target":"/a/b"}])",
      R"([{"target":"relative/clip.zip","id":")" + std::string(kId) + R"("}])",
      R"([{"target":"/","id":")" + std::string(kId) + R"("}])",
      // An id that would lead out of the folder or name another file.
      R"([{"target":"/a/b","id":"../../../etc/passwd"}])",
      // The system would see "/a/b" itself.
      R"([{"target":"/a/b\u0000c","id":")" + std::string(kId) + R"("}])",
      R"([{"target":"/a/b","id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301"}])",
      R"([{"target":"/a/b","id":"3f2504e0-4f89-41d3-9a0c-0305e82c330"}])",
      R"([{"target":"/a/b","id":")" + std::string(kId) + R"(","more":1}])",
      R"([{"target":["/a/b"],"id":")" + std::string(kId) + R"("}])",
      R"([[[[{"target":"/a/b","id":")" + std::string(kId) + R"("}]]]])",
      R"([{"target":"/a/b","id":")" + std::string(kId) + R"(","id":")" + std::string(kId) + R"("}])",
      good + "x",
  };
  quillow::testing::TempDir dir;
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_staging_record(text));
    put(dir.path() / "record.json", text);
    EXPECT_TRUE(StagingRecord(dir.path() / "record.json").left_over().empty());
  }
}

TEST(StagingRecord, a_staging_file_is_listed_while_it_exists_and_not_after) {
  quillow::testing::TempDir dir;
  const auto file = dir.path() / "local" / "export-staging.json";
  const auto target = dir.path() / "clip.mp4";
  StagingRecord record(file);
  std::vector<StagingEntry> seen;
  ASSERT_TRUE(replace_file_via_staging(record, target, [&](const fs::path& staging) -> Result<> {
    seen = StagingRecord(file).left_over();
    EXPECT_EQ(seen.size(), 1u);
    if (!seen.empty()) {
      EXPECT_EQ(staging_path(seen[0]), staging);
    }
    put(staging, "new");
    return {};
  }));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_TRUE(StagingRecord(file).left_over().empty());
  // A failed writer: its staging file and its entry both go.
  EXPECT_FALSE(replace_file_via_staging(
      record, target, [](const fs::path&) -> Result<> { return std::unexpected(std::string("no")); }));
  EXPECT_TRUE(StagingRecord(file).left_over().empty());
  EXPECT_EQ(slurp(target), "new");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path() == target || e.path() == dir.path() / "local") << e.path();
}

}  // namespace
}  // namespace quillow::clip_files::testing
