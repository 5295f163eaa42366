/*
 * Checks the JSON descriptor kept beside a cached source, the screen colour names, and the paths
 * where sources are cached and found again. A path is keyed by the task id or, without one, by the
 * URL, and a lookup given neither turns to the raw video in the pet folder. write_source_meta
 * moves a downloaded file into place and writes its descriptor, after which the lookup and the
 * descriptor reader find them. A descriptor that cannot be read comes back as an empty optional,
 * with no reason given.
 */
#include "clip_file_fixtures.h"

#include <clip_files/source_cache.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

namespace quillow::clip_files::testing {
namespace {

using quillow::testing::TempDir;

TEST(SourceDescriptor, reader_rules) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<SourceCacheDescriptor> expected;
  };
  const SourceCacheDescriptor video{.media_kind = MediaKind::video, .fps = 24};
  const SourceCacheDescriptor strip{.media_kind = MediaKind::strip, .fps = 8};
  // The layout's numbers are columns, rows, frame count and fps. The colour keeps its spaces and
  // capital, because the descriptor reader stores the text as it stands and parse_screen_color
  // does the tidying.
  const SourceCacheDescriptor laid_out{
      .media_kind = MediaKind::strip, .frame_layout = FrameLayout{3, 3, 9, 8}, .fps = 8, .screen_color = " Green "};
  // A null layout or colour counts as absent, and unknown keys are skipped even inside the layout,
  // but a repeated key is refused at both levels. The 50000 nested arrays are well-formed JSON, so
  // they must be turned down without exhausting the stack.
  const std::vector<Case> cases = {
      {"video", R"({"mediaKind":"video","fps":24})", video},
      {"image reads as strip", R"({"mediaKind":"image","fps":8})", strip},
      {"null layout and colour", R"({"mediaKind":"strip","fps":8,"frameLayout":null,"screenColor":null})", strip},
      {"full",
       R"({"mediaKind":"strip","frameLayout":{"columns":3,"rows":3,"frameCount":9,"fps":8,"x":1},"fps":8,"screenColor":" Green "})",
       laid_out},
      {"extra key", R"({"mediaKind":"video","fps":24,"later":{"a":[1]}})", video},
      {"fps 0 and the largest u32", R"({"mediaKind":"video","fps":4294967295})",
       SourceCacheDescriptor{.media_kind = MediaKind::video, .fps = 4294967295u}},
      {"no fps", R"({"mediaKind":"video"})", std::nullopt},
      {"negative fps", R"({"mediaKind":"video","fps":-1})", std::nullopt},
      {"fractional fps", R"({"mediaKind":"video","fps":2.5})", std::nullopt},
      {"fps past u32", R"({"mediaKind":"video","fps":4294967296})", std::nullopt},
      {"unknown kind", R"({"mediaKind":"gif","fps":8})", std::nullopt},
      {"no kind", R"({"fps":8})", std::nullopt},
      {"layout without frameCount", R"({"mediaKind":"strip","fps":8,"frameLayout":{"columns":3,"rows":3,"fps":8}})",
       std::nullopt},
      {"colour not a text", R"({"mediaKind":"video","fps":8,"screenColor":3})", std::nullopt},
      {"key twice", R"({"mediaKind":"video","fps":8,"fps":9})", std::nullopt},
      {"key twice in the layout",
       R"({"mediaKind":"strip","fps":8,"frameLayout":{"columns":3,"columns":3,"rows":3,"frameCount":9,"fps":8}})",
       std::nullopt},
      {"trailing text", R"({"mediaKind":"video","fps":8} x)", std::nullopt},
      {"not JSON", "mediaKind=video", std::nullopt},
      {"deep", std::string(50000, '[') + std::string(50000, ']'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_source_descriptor(c.text), c.expected) << c.what;
}

TEST(SourceDescriptor, written_form_reads_back) {
  SourceCacheDescriptor d{
      .media_kind = MediaKind::strip, .frame_layout = FrameLayout{4, 2, 7, 6}, .fps = 6, .screen_color = "blue"};
  EXPECT_EQ(source_descriptor_text(d),
            "{\n  \"mediaKind\": \"strip\",\n  \"frameLayout\": {\n    \"columns\": 4,\n    \"rows\": 2,\n"
            "    \"frameCount\": 7,\n    \"fps\": 6\n  },\n  \"fps\": 6,\n  \"screenColor\": \"blue\"\n}");
  // An absent layout or colour is left out of the text altogether, unlike the manifest's task id,
  // which is written as null.
  EXPECT_EQ(source_descriptor_text({.media_kind = MediaKind::video, .fps = 24}),
            "{\n  \"mediaKind\": \"video\",\n  \"fps\": 24\n}");
  EXPECT_EQ(parse_source_descriptor(source_descriptor_text(d)), d);
}

TEST(SourceDescriptor, screen_colours) {
  // Case and surrounding white space, line breaks included, do not matter.
  EXPECT_EQ(parse_screen_color(" BLUE\n"), ScreenColor::blue);
  EXPECT_EQ(parse_screen_color("Green"), ScreenColor::green);
  EXPECT_EQ(parse_screen_color("red"), std::nullopt);
  EXPECT_EQ(parse_screen_color(""), std::nullopt);
}

TEST(SourceCache, paths_lookup_and_meta) {
  TempDir dir;
  const auto pet = dir.path() / "pet";
  // Both a task id and a URL are given, and the task id decides the name. The last argument picks
  // the ending: false gives .mp4, true gives .png.
  auto by_task = source_cache_path(pet, "tease", "task-1", "https://v/1.mp4", false).value();
  // SHA-256 of "task-1".
  EXPECT_EQ(by_task,
            pet / ".sources" / "tease" / "task-7afaa346b4bf92bf9dc21e9ae809887412a86beb766842e99df7fee6573a4781.mp4");
  auto by_url = source_cache_path(pet, "tease", std::nullopt, "https://v/1.mp4", true).value();
  EXPECT_TRUE(by_url.filename().string().starts_with("url-"));
  EXPECT_EQ(by_url.extension(), ".png");
  EXPECT_EQ(source_cache_path(pet, "tease", std::nullopt, std::nullopt, false), std::nullopt);
  EXPECT_EQ(source_descriptor_path(by_task).filename().string(), by_task.stem().string() + ".meta.json");

  // The explicit length 4 keeps the zero bytes, at which a plain literal would end.
  const std::string mp4 = std::string("\x00\x00\x00\x18", 4) + "ftypisom" + "rest";
  const std::string mkv = std::string("\x1a\x45\xdf\xa3", 4) + "12345678";
  // The task-keyed file is the answer even when a URL-keyed one exists.
  put_file(*source_cache_path(pet, "tease", std::nullopt, "https://v/1.mp4", false), mp4);
  // With a task id the lookup does not fall back on the URL, although its file was just written;
  // without one, the next line finds that file.
  EXPECT_EQ(source_cache_file_path(pet, "tease", "task-1", "https://v/1.mp4"), std::nullopt);
  EXPECT_TRUE(source_cache_file_path(pet, "tease", std::nullopt, "https://v/1.mp4"));

  const auto staging = dir.path() / "download.part";
  put_file(staging, mkv);
  // These bytes differ in format from the .mp4 name they are moved to; the name follows the key,
  // not the content.
  ASSERT_TRUE(write_source_meta(by_task, staging, {.media_kind = MediaKind::video, .fps = 24}));
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_EQ(source_cache_file_path(pet, "tease", "task-1", "https://v/1.mp4"), by_task);
  EXPECT_EQ(read_source_descriptor(source_descriptor_path(by_task))->fps, 24u);
  EXPECT_EQ(read_source_descriptor(dir.path() / "missing.meta.json"), std::nullopt);
  // A bare file name has no parent folder to write into. The staging file was already moved away
  // above, so this error also shows that the folder is checked before the move.
  EXPECT_EQ(write_source_meta("cache.mp4", staging, {}).error(), "Invalid source directory");

  // Without a task id or URL the raw video is the source.
  EXPECT_EQ(source_cache_file_path(pet, "wave", std::nullopt, std::nullopt), std::nullopt);
  put_file(pet / "wave.mp4", mp4);
  EXPECT_EQ(source_cache_file_path(pet, "wave", std::nullopt, std::nullopt), pet / "wave.mp4");
}

TEST(SourceCache, readable_video_signatures) {
  TempDir dir;
  struct Case {
    std::string bytes;
    bool readable;
  };
  // A verdict needs 12 bytes. The third case has ftyp in the right place but is one byte short,
  // while the fourth is long enough and has the wrong signature.
  const std::vector<Case> cases = {
      {std::string("\0\0\0\x18", 4) + "ftypmp42", true},
      {std::string("\x1a\x45\xdf\xa3", 4) + "abcdefgh", true},
      {std::string("\0\0\0\x18", 4) + "ftypmp4", false},  // 11 bytes
      {"RIFF1234WEBP", false},
      {"", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The names v0, v1 and so on have no extension, so the content alone decides.
    const auto path = dir.path() / ("v" + std::to_string(i));
    put_file(path, cases[i].bytes);
    EXPECT_EQ(is_readable_video_file(path), cases[i].readable) << i;
  }
  // A folder or a missing path gives false and must not throw.
  EXPECT_FALSE(is_readable_video_file(dir.path()));
  EXPECT_FALSE(is_readable_video_file(dir.path() / "missing"));
}

}  // namespace
}  // namespace quillow::clip_files::testing
