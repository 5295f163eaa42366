/*
 * Writes files of chosen sizes into a temporary directory and reads them back with and without a
 * byte cap. A file exactly as long as its cap is read whole, and one byte more gives an error
 * naming the path and the cap. A missing file and a directory are tried last.
 */
#include <core/file_read.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace quillow {
namespace {

using quillow::testing::TempDir;

// The cap counts bytes read, across the reader's buffer size too.
TEST(ReadWholeFile, reads_up_to_the_cap_and_refuses_a_longer_file) {
  TempDir dir;
  struct Case {
    std::size_t size;
    std::optional<std::size_t> cap;  // none: no cap
    bool read;
  };
  const Case cases[] = {
      {0, 0, true},         {5, 5, true},          {6, 5, false},
      {8192, 8192, true},   {8193, 8192, false},   {20000, 8191, false},
      {20000, 20000, true}, {20000, 19999, false}, {20000, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / ("file-" + std::to_string(c.size));
    std::string text(c.size, '\0');
    // The letters repeat every 26 bytes, which does not divide 8192, so a dropped or repeated
    // block of that size would shift the text and be seen.
    for (std::size_t i = 0; i < c.size; ++i) text[i] = static_cast<char>('a' + i % 26);
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // read. Cases of equal size reuse one path, and opening truncates it.
    std::ofstream(path, std::ios::binary) << text;
    auto read = c.cap ? read_whole_file(path, *c.cap) : read_whole_file(path);
    const std::string form = std::to_string(c.size) + " bytes, cap " + (c.cap ? std::to_string(*c.cap) : "none");
    ASSERT_EQ(read.has_value(), c.read) << form;
    // The cap is dereferenced just on failure, and the case without a cap expects success.
    if (read) EXPECT_EQ(*read, text) << form;
    else EXPECT_EQ(read.error(), path.string() + ": larger than " + std::to_string(*c.cap) + " bytes") << form;
  }
  auto absent = read_whole_file(dir.path() / "absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), (dir.path() / "absent").string() + ": No such file or directory");
  auto folder = read_whole_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace quillow
