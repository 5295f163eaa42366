/*
 * Checks the manifest's written form, the reader that turns a clip folder into full frame paths,
 * and the fixed names inside a pet folder. The parser tests work on strings alone, while the
 * reader tests write a good clip into a temporary folder, spoil something and read it back. The
 * two layers judge different things: parse_manifest takes an empty frame list, which
 * read_clip_manifest then refuses with a message of its own. Errors worded by the project are
 * compared whole, those from the system or the JSON library only in part or not at all.
 */
#include "clip_file_fixtures.h"

#include <clip_files/layout.h>
#include <clip_files/manifest.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quillow::clip_files::testing {
namespace {

using quillow::testing::TempDir;

TEST(Manifest, written_form_is_exact) {
  Manifest m{.clip_key = "tease", .fps = 8, .width = 320, .height = 512, .frames = {"0000.webp", "0001.webp"}};
  // The whole text is compared, which pins the key order, the two-space indent, the missing
  // newline at the end and the explicit null for an absent task id.
  EXPECT_EQ(manifest_text(m),
            "{\n  \"version\": 1,\n  \"clipKey\": \"tease\",\n  \"fps\": 8,\n  \"width\": 320,\n  \"height\": 512,\n"
            "  \"frames\": [\n    \"0000.webp\",\n    \"0001.webp\"\n  ],\n  \"taskId\": null\n}");
  m.task_id = "3f1c";
  EXPECT_TRUE(manifest_text(m).ends_with("  ],\n  \"taskId\": \"3f1c\"\n}"));
  // The task id is set by now, so the round trip covers the optional field when it is present.
  EXPECT_EQ(parse_manifest(manifest_text(m)).value(), m);
}

TEST(Manifest, json_reader_rules) {
  // There is no taskId here, so the minimal case also proves that key optional, whereas a missing
  // height is refused below.
  const std::string good = R"({"version":1,"clipKey":"tease","fps":8,"width":2,"height":2,"frames":["0000.webp"]})";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Numbers must fit an unsigned 32-bit value: 4294967296 is one past the largest, 4294967295, and
  // -2 and 8.5 fail as well. The 100000 opening brackets must end in an error, not in a stack
  // exhausted by one nested call per bracket.
  const std::vector<Case> cases = {
      {"minimal", good, true},
      {"keys in another order, white space around",
       " \n{\"frames\":[\"0000.webp\"],\"height\":2,\"width\":2,\"fps\":8,\"clipKey\":\"tease\",\"version\":1}\n ",
       true},
      {"unknown keys ignored",
       R"({"videoUrl":"https://v","version":1,"clipKey":"tease","fps":8,"width":2,"height":2,"frames":[],"taskId":null})",
       true},
      {"key twice", R"({"version":1,"version":1,"clipKey":"tease","fps":8,"width":2,"height":2,"frames":[]})", false},
      {"negative", R"({"version":1,"clipKey":"tease","fps":8,"width":-2,"height":2,"frames":[]})", false},
      {"fractional", R"({"version":1,"clipKey":"tease","fps":8.5,"width":2,"height":2,"frames":[]})", false},
      {"past 32 bits", R"({"version":1,"clipKey":"tease","fps":4294967296,"width":2,"height":2,"frames":[]})", false},
      {"missing key", R"({"version":1,"clipKey":"tease","fps":8,"width":2,"frames":[]})", false},
      {"key of wrong type", R"({"version":1,"clipKey":7,"fps":8,"width":2,"height":2,"frames":[]})", false},
      {"frame not a text", R"({"version":1,"clipKey":"tease","fps":8,"width":2,"height":2,"frames":[1]})", false},
      {"task id a number", R"({"version":1,"clipKey":"tease","fps":8,"width":2,"height":2,"frames":[],"taskId":5})",
       false},
      {"trailing text", good + "x", false},
      {"two objects", good + good, false},
      {"an array", "[" + good + "]", false},
      {"deep nesting", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_manifest(c.text);
    // error() may be asked only of a result that holds no value, hence the test before the text is
    // joined on.
    EXPECT_EQ(parsed.has_value(), c.ok) << c.what << (parsed ? "" : ": " + parsed.error());
  }
  EXPECT_NE(parse_manifest(good + "x").error().find("line 1, column"), std::string::npos);
  // This text also lacks the other required keys, so the repeated key has to be reported ahead of
  // them, and the second value must not quietly replace the first.
  EXPECT_NE(parse_manifest(R"({"version":1,"version":2})").error().find("duplicate field `version`"),
            std::string::npos);
  EXPECT_EQ(parse_manifest(good)->task_id, std::nullopt);
}

// The size cases show a limit on the width itself and not on the area: 513 x 100 is only 51300
// pixels and is refused, while 512 x 512 is 262144 and passes. In the two bad-frame cases,
// "RIFF1234WEB" is 11 bytes, one short of the 12 that a RIFF/WEBP header takes, and the PNG text
// has 12 bytes but the wrong signature, so length and signature are tested apart.
TEST(ClipReader, manifest_and_frames_must_check_out) {
  struct Case {
    const char* what;
    // Gets the manifest as JSON and the clip's folder; a case changes either one, or neither.
    std::function<void(Json&, const std::filesystem::path&)> spoil;
    std::string error;  // empty: accepted; "*" any system or reader text
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"as written", [](Json&, const auto&) {}, ""},
      {"512 x 512", [](Json& m, const auto&) { m["width"] = 512; m["height"] = 512; }, ""},
      {"1 x 512", [](Json& m, const auto&) { m["width"] = 1; m["height"] = 512; }, ""},
      {"extra keys", [](Json& m, const auto&) { m["videoUrl"] = "https://v"; m["taskId"] = "t"; }, ""},
      {"version 2", [](Json& m, const auto&) { m["version"] = 2; }, "Invalid WebP manifest"},
      {"other key", [](Json& m, const auto&) { m["clipKey"] = "Tease"; }, "Invalid WebP manifest"},
      {"fps 31", [](Json& m, const auto&) { m["fps"] = 31; }, "Invalid WebP manifest"},
      {"fps 0", [](Json& m, const auto&) { m["fps"] = 0; }, "Invalid WebP manifest"},
      {"width 0", [](Json& m, const auto&) { m["width"] = 0; }, "Invalid WebP manifest"},
      {"513 wide", [](Json& m, const auto&) { m["width"] = 513; m["height"] = 100; }, "Invalid WebP manifest"},
      {"no frames", [](Json& m, const auto&) { m["frames"] = Json::array(); }, "Invalid WebP manifest"},
      {"negative width", [](Json& m, const auto&) { m["width"] = -1; }, "*"},
      {"task id a number", [](Json& m, const auto&) { m["taskId"] = 5; }, "*"},
      {"frames out of order", [](Json& m, const auto&) { m["frames"][1] = "0002.webp"; }, "Invalid WebP frame order"},
      {"frame name in capitals", [](Json& m, const auto&) { m["frames"][0] = "0000.WEBP"; }, "Invalid WebP frame order"},
      {"frame name without zeros", [](Json& m, const auto&) { m["frames"][0] = "0.webp"; }, "Invalid WebP frame order"},
      {"only frame is 0001", [](Json& m, const auto&) { m["frames"] = Json::array({"0001.webp"}); },
       "Invalid WebP frame order"},
      {"frame missing", [](Json&, const auto& f) { std::filesystem::remove(f / "0001.webp"); }, "*"},
      {"frame too short", [](Json&, const auto& f) { put_file(f / "0001.webp", "RIFF1234WEB"); },
       "Missing or invalid WebP frame"},
      {"frame is a PNG", [](Json&, const auto& f) { put_file(f / "0000.webp", "\x89PNG\r\n\x1a\n0000"); },
       "Missing or invalid WebP frame"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each case has a folder of its own, so a removed or overwritten frame cannot affect the next
    // case.
    TempDir dir;
    const auto folder = dir.path() / "tease";
    write_clip(folder, "tease", 2);
    // Held as plain JSON and not as a Manifest, so that a case can store what the struct has no
    // room for, such as a width of -1 or a numeric task id.
    auto manifest = Json::parse(slurp(folder / "manifest.json"));
    c.spoil(manifest, folder);
    put_file(folder / "manifest.json", manifest.dump());
    auto result = read_clip_manifest(dir.path(), folder, "tease");
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.what;
      if (c.error != "*") {
        EXPECT_EQ(result.error(), c.error) << c.what;
      }
    }
  }
  TempDir dir;
  auto missing = read_clip_manifest(dir.path(), dir.path() / "tease", "tease");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  // The tease folder does not exist until this call, so put_file has to make it. The object is cut
  // off before its closing brace.
  put_file(dir.path() / "tease" / "manifest.json", "{\"version\":1");
  EXPECT_NE(read_clip_manifest(dir.path(), dir.path() / "tease", "tease").error().find("parse error"),
            std::string::npos);
}

TEST(ClipReader, frame_count_bounds_and_order_checked_frame_by_frame) {
  TempDir dir;
  const auto folder = dir.path() / "tease";
  // Frame names count from zero in four digits. The last one being 9999.webp means that kMaxFrames
  // is 10000.
  write_clip(folder, "tease", kMaxFrames);
  auto full = read_clip_manifest_in(dir.path(), "tease");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->frames.size(), kMaxFrames);
  EXPECT_EQ(full->frames.back(), (folder / "9999.webp").string());

  auto m = parse_manifest(slurp(folder / "manifest.json")).value();
  // 10000.webp is the next name in sequence and gets a valid frame file, so the count of 10001 is
  // the only thing left to refuse.
  m.frames.push_back("10000.webp");
  put_file(folder / "10000.webp", webp_bytes());
  // write_manifest takes the overlong list without complaint; the limit is enforced on reading.
  ASSERT_TRUE(write_manifest(folder, m));
  EXPECT_EQ(read_clip_manifest_in(dir.path(), "tease").error(), "Invalid WebP manifest");

  // The third name is wrong and the second frame is bad: the bad frame is
  // met first, since names are checked one frame at a time.
  Manifest three{
      .clip_key = "tease", .fps = 8, .width = 1, .height = 1, .frames = {"0000.webp", "0001.webp", "x.webp"}};
  ASSERT_TRUE(write_manifest(folder, three));
  EXPECT_EQ(read_clip_manifest_in(dir.path(), "tease").error(), "Invalid WebP frame order");
  put_file(folder / "0001.webp", "short");
  EXPECT_EQ(read_clip_manifest_in(dir.path(), "tease").error(), "Missing or invalid WebP frame");
}

TEST(ClipReader, result_fields_and_json_form) {
  TempDir dir;
  const auto pet = dir.path();
  write_clip(pet / "tease", "tease", 2, "", "9b2e");
  auto clip = read_clip_manifest_in(pet, "tease").value();
  EXPECT_EQ(clip.raw_path, std::nullopt);
  EXPECT_EQ(clip.task_id, "9b2e");
  EXPECT_GT(clip.updated_at_ms, 0u);
  const auto manifest = (pet / "tease" / "manifest.json").string();
  // The time is copied from the result because it cannot be known beforehand. Both path and
  // manifestPath hold the manifest's file, and a missing raw video is written as null, not left
  // out. The fps and size come from the fixture.
  EXPECT_EQ(clip_json(clip).dump(),
            "{\"clipKey\":\"tease\",\"path\":\"" + manifest + "\",\"format\":\"webp\",\"updatedAtMs\":" +
                std::to_string(clip.updated_at_ms) + ",\"rawPath\":null,\"taskId\":\"9b2e\",\"manifestPath\":\"" +
                manifest + "\",\"frames\":[\"" + (pet / "tease" / "0000.webp").string() + "\",\"" +
                (pet / "tease" / "0001.webp").string() + "\"],\"fps\":12,\"width\":256,\"height\":200}");

  // A folder named like the raw video does not count; a file, or a link to one, does.
  std::filesystem::create_directory(pet / "tease.mp4");
  EXPECT_EQ(read_clip_manifest_in(pet, "tease")->raw_path, std::nullopt);
  // create_symlink throws when the name is taken, so the folder has to go first.
  std::filesystem::remove(pet / "tease.mp4");
  put_file(pet / "elsewhere.mp4", "video");
  std::filesystem::create_symlink(pet / "elsewhere.mp4", pet / "tease.mp4");
  // The path reported is that of the link, not of elsewhere.mp4 behind it.
  EXPECT_EQ(read_clip_manifest_in(pet, "tease")->raw_path, (pet / "tease.mp4").string());

  // Rewriting the manifest moves its time.
  std::filesystem::last_write_time(pet / "tease" / "manifest.json",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // The file was just set back by an hour. Without that, both writes could fall within the same
  // millisecond and the strict comparison below would fail.
  const auto before = read_clip_manifest_in(pet, "tease")->updated_at_ms;
  ASSERT_TRUE(write_manifest(pet / "tease", parse_manifest(slurp(pet / "tease" / "manifest.json")).value()));
  EXPECT_GT(read_clip_manifest_in(pet, "tease")->updated_at_ms, before);
}

TEST(Layout, names_inside_a_pet_folder) {
  const std::filesystem::path pet = "/p/0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(manifest_path(pet, "tease"), pet / "tease" / "manifest.json");
  EXPECT_EQ(raw_video_path(pet, "tease"), pet / "tease.mp4");
  EXPECT_EQ(action_sources_path(pet, "tease"), pet / ".sources" / "tease");
  EXPECT_EQ(zip_staging_path(pet, "a1"), pet / ".zip-a1");
  EXPECT_EQ(extract_staging_path(pet, "a1"), pet / ".extract-a1");
  const auto upload = new_upload_package_path(pet, "tease").filename().string();
  // The prefix ".upload-tease-" is 14 bytes, the generated part 36 and ".zip" 4, so the name is 54
  // bytes long.
  EXPECT_TRUE(upload.starts_with(".upload-tease-") && upload.ends_with(".zip") && upload.size() == 14 + 36 + 4);
  EXPECT_TRUE(new_backup_path(pet).filename().string().starts_with(".previous-"));
  EXPECT_TRUE(new_work_folder_path(pet).filename().string().starts_with(".webp-"));
  // Bytes that are not UTF-8 each become one U+FFFD: the lone ff gives one, and ed a0 80, an
  // encoded surrogate, gives three. The valid pair c3 a9 between them is kept.
  EXPECT_EQ(path_text(std::filesystem::path("a/\xff\xc3\xa9/\xed\xa0\x80")),
            "a/\xef\xbf\xbd\xc3\xa9/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace quillow::clip_files::testing
