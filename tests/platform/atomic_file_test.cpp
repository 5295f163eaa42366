// The one atomic writer: what it leaves in the folder, whatever happens.
#include <platform/atomic_file.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillow::platform {
namespace {

namespace fs = std::filesystem;

// Snapshots one level of a folder as name to content, so two states can be compared with ==. A
// subfolder shows only as a marker; what it holds is not looked at.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string text;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : text;
  }
  return out;
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Writes from a child whose file size is capped, so the write itself fails.
std::expected<void, std::string> write_capped(const fs::path& path, std::string_view bytes) {
  // The child sends its result back through this pipe. A fork is used so that the size limit never
  // touches the test process.
  int answer[2];
  if (::pipe(answer) != 0) return std::unexpected(std::string("pipe"));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    // By default this signal ends a process that exceeds its file size limit; ignored, the write
    // returns an error that the writer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // 1024 bytes, against the 65536 that the test writes. Pipes are not subject to this limit, so
    // the answer still gets out.
    const rlimit cap{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    auto written = write_file_atomically(path, bytes);
    const std::string text = written ? "ok" : written.error();
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[512];
  // Reads until end of file, which comes only because the parent has closed its own write end
  // first; otherwise this would block forever.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  ::waitpid(child, nullptr, 0);
  if (text == "ok") return {};
  return std::unexpected(text);
}

TEST(AtomicFile, writes_any_name_the_folder_holds_and_touches_nothing_else) {
  struct Case {
    const char* what;
    std::string name;
    std::map<std::string, std::string> beside;  // there before the write
  };
  // 251 + 4 = 255 bytes is the usual limit for a file name, so a temporary made by lengthening the
  // target's name would not fit.
  const std::vector<Case> cases = {
      {"a short name", "shot.png", {}},
      {"the longest name the folder holds", std::string(251, 'n') + ".png", {}},
      {"files of the user's own with the names of temporaries",
       "shot.png",
       {{"shot.png.tmp", "mine"}, {".shot.png.tmp", "also mine"}, {"shot.png", "old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    for (const auto& [name, text] : c.beside) put(dir.path() / name, text);
    auto written = write_file_atomically(dir.path() / c.name, "new picture");
    ASSERT_TRUE(written) << written.error();
    auto expected = c.beside;
    // Replaces the "old" entry where there is one and adds the name otherwise; all the rest must
    // be unchanged.
    expected[c.name] = "new picture";
    EXPECT_EQ(folder_contents(dir.path()), expected);
  }
}

TEST(AtomicFile, a_failed_write_leaves_the_folder_as_it_was_and_names_the_target) {
  struct Case {
    const char* what;
    bool target_is_a_folder;
  };
  for (const Case c : {Case{"the write runs out of room", false}, Case{"the target cannot be replaced", true}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto target = dir.path() / "shot.png";
    put(dir.path() / "shot.png.tmp", "mine");
    if (c.target_is_a_folder) {
      fs::create_directories(target);
      // Gives the folder content, so that it cannot be taken for an empty one and replaced.
      put(target / "inside", "x");
    } else {
      put(target, "old");
    }
    // Taken after the setup and before the write, so a leftover temporary would show as an extra
    // entry.
    const auto before = folder_contents(dir.path());
    auto written =
        c.target_is_a_folder ? write_file_atomically(target, "new") : write_capped(target, std::string(65536, 'p'));
    ASSERT_FALSE(written);
    // The message must start with the requested path, not with that of a temporary file.
    EXPECT_TRUE(written.error().starts_with(target.string() + ": ")) << written.error();
    EXPECT_EQ(folder_contents(dir.path()), before);
  }
}

}  // namespace
}  // namespace quillow::platform
