/*
 * Tests the Linux autostart entry by switching it on and off and reading the folder named by
 * XDG_CONFIG_HOME, or .config below home when that is unset. Turning it on twice, or off when
 * absent, succeeds; a path that cannot be a folder is an error both ways.
 */
#include "store_test_support.h"

#include <platform/autostart.h>
#include <platform/paths.h>

#include <fstream>
#include <sstream>

namespace quillow::store::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StartAtLogin, entry_is_written_whole_and_removed) {
  TestApp t;
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "cfg").string());
  const auto folder = t.dir.path() / "cfg" / "autostart";
  const auto entry = folder / "quillow.desktop";

  // Turning off what is not there succeeds, and creates nothing.
  ASSERT_TRUE(platform::set_start_at_login(false));
  EXPECT_FALSE(std::filesystem::exists(folder));

  ASSERT_TRUE(platform::set_start_at_login(true));
  auto text = read_text(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // The path is quoted so that a space in it does not split the command.
  EXPECT_NE(text.find("\nExec=\"" + platform::executable_path().value().string() + "\"\n"), std::string::npos) << text;
  ASSERT_TRUE(platform::set_start_at_login(true));
  // A repeat must leave the same text, not append to it.
  EXPECT_EQ(read_text(entry), text);
  // Only the entry: no staging file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  ASSERT_TRUE(platform::set_start_at_login(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(StartAtLogin, default_folder_is_below_home_and_failures_are_reported) {
  TestApp t;
  t.env.set("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_TRUE(platform::set_start_at_login(true));
  EXPECT_TRUE(std::filesystem::exists(t.dir.path() / ".config" / "autostart" / "quillow.desktop"));
  ASSERT_TRUE(platform::set_start_at_login(false));

  // With a file where the folder should be, even turning off must fail, unlike with a folder that
  // is simply not there.
  write_file(t.dir.path() / "blocked", "a file, not a folder");
  t.env.set("XDG_CONFIG_HOME", (t.dir.path() / "blocked").string());
  for (bool enabled : {true, false}) {
    auto result = platform::set_start_at_login(enabled);
    ASSERT_FALSE(result) << enabled;
    EXPECT_NE(result.error().find("blocked"), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace quillow::store::testing
