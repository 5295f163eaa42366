/*
 * Builds ZIP packages in memory, checks what the package reader extracts or refuses, and then
 * checks the packages the writer makes from a clip folder. In most reader tests clip_entries gives
 * a valid entry list, the test alters it, make_zip turns it into bytes and read_bytes unpacks them
 * below a temporary folder. A good read returns the action's folder inside the extraction folder.
 * The writer's output goes back through the same reader and through outside tools, so python3 and
 * zipinfo must be installed.
 */
#include "clip_file_fixtures.h"
#include "zip_fixture.h"

#include <clip_files/playable_zip.h>
#include <clip_files/zip_writer.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace quillow::clip_files::testing {
namespace {

using quillow::testing::TempDir;

// Lists the frames by frame_file_name, as clip_entries does, so that manifest and entries agree
// for the same count.
std::string manifest_of(std::size_t frames, const std::string& key = "tease") {
  Manifest m{.clip_key = key, .fps = 8, .width = 4, .height = 4};
  for (std::size_t i = 0; i < frames; ++i) m.frames.push_back(frame_file_name(i));
  return manifest_text(m);
}

// A valid package of `frames` frames, then whatever the case adds.
std::vector<ZipEntrySpec> clip_entries(std::size_t frames = 2) {
  std::vector<ZipEntrySpec> entries;
  for (std::size_t i = 0; i < frames; ++i)
    entries.push_back({.name = "tease/" + frame_file_name(i), .data = webp_bytes()});
  // The manifest has to stay last. The refusal cases count on it: pop_back drops the manifest,
  // erase(begin) drops 0000.webp and e[1] is the second frame.
  entries.push_back({.name = "tease/manifest.json", .data = manifest_of(frames)});
  return entries;
}

// Hands the reader a view of the string's bytes with an explicit size, since a ZIP contains zero
// bytes. A temporary from make_zip lives until the end of the full expression, which covers the
// call.
Result<std::filesystem::path> read_bytes(const std::string& zip, const std::filesystem::path& folder,
                                         std::string_view key = "tease") {
  return read_playable_zip(std::as_bytes(std::span(zip.data(), zip.size())), folder, key);
}

TEST(PlayableZip, entry_name_rules) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;  // empty: refused
  };
  // Empty and "." parts are dropped and a backslash separates like a slash, but ".." is refused
  // even where it would lead back to the same file. Device names match in either case and with
  // anything after the first dot ignored, so aux.tar.gz is refused while console.webp and COM0
  // pass. Windows drops a dot or space at the end of a name, so "0000.webp." could mean another
  // file there. The length 9 keeps the zero byte; a plain literal would end at the acceptable name
  // tease/a.
  const std::vector<Case> cases = {
      {"tease/0000.webp", {"tease", "0000.webp"}},
      {"tease//0000.webp", {"tease", "0000.webp"}},
      {"tease/./0000.webp", {"tease", "0000.webp"}},
      {"tease\\0000.webp", {"tease", "0000.webp"}},
      {"tease/sub/a.txt", {"tease", "sub", "a.txt"}},
      {"tease/console.webp", {"tease", "console.webp"}},
      {"tease/COM0", {"tease", "COM0"}},
      {"tease/../tease/0000.webp", {}},
      {"../tease/0000.webp", {}},
      {"/tease/0000.webp", {}},
      {"\\\\server\\share\\tease\\0000.webp", {}},
      {"C:tease/0000.webp", {}},
      {"tease/a:b", {}},
      {std::string("tease/a\0b", 9), {}},
      {"tease/CON", {}},
      {"tease/nul.webp", {}},
      {"tease/Com7.txt", {}},
      {"tease/lpt1", {}},
      {"tease/aux.tar.gz", {}},
      {"tease/0000.webp.", {}},
      {"tease/0000.webp ", {}},
      {"tease /0000.webp", {}},
  };
  for (const auto& c : cases) {
    auto parts = entry_name_parts(c.name);
    if (c.parts.empty()) {
      ASSERT_FALSE(parts) << c.name;
      EXPECT_EQ(parts.error(), kZipPathNotAllowed) << c.name;
    } else {
      ASSERT_TRUE(parts) << c.name;
      EXPECT_EQ(*parts, c.parts) << c.name;
    }
  }
}

TEST(PlayableZip, refusals) {
  struct Case {
    const char* what;
    std::function<void(std::vector<ZipEntrySpec>&)> change;
    std::string error;
  };
  // Method 8 is deflate, and only stored entries are read, folder entries included. Bit 0 of the
  // flags marks encryption. 0120777 is the Unix mode of a symbolic link, which a ZIP keeps in the
  // upper 16 bits of the external attributes. Duplicates are found after names are split into
  // parts, so tease/./0000.webp collides with tease/0000.webp.
  const std::vector<Case> cases = {
      {"zip slip with ..", [](auto& e) { e.push_back({.name = "tease/../../evil.webp", .data = "x"}); },
       std::string(kZipPathNotAllowed)},
      {"absolute name", [](auto& e) { e.push_back({.name = "/tmp/evil.webp", .data = "x"}); },
       std::string(kZipPathNotAllowed)},
      {"device name", [](auto& e) { e.push_back({.name = "tease/CON.webp", .data = "x"}); },
       std::string(kZipPathNotAllowed)},
      {"name with a colon", [](auto& e) { e.push_back({.name = "tease/a:b.webp", .data = "x"}); },
       std::string(kZipPathNotAllowed)},
      {"link entry",
       [](auto& e) { e.push_back({.name = "tease/link", .data = "/etc/passwd", .external = 0120777u << 16}); },
       std::string(kZipSymlink)},
      {"deflated entry", [](auto& e) { e[0].method = 8; }, std::string(kZipEntryUnreadable)},
      {"encrypted entry", [](auto& e) { e[0].flags = 1; }, std::string(kZipEntryUnreadable)},
      {"deflated folder entry", [](auto& e) { e.push_back({.name = "tease/", .method = 8}); },
       std::string(kZipEntryUnreadable)},
      {"wrong CRC", [](auto& e) { e[1].crc = 1234; }, std::string(kZipBadChecksum)},
      {"file at the top", [](auto& e) { e.push_back({.name = "readme.txt", .data = "x"}); },
       std::string(kZipNotUnderAction)},
      {"another action", [](auto& e) { e.push_back({.name = "wave/0000.webp", .data = "x"}); },
       std::string(kZipKeyMismatch)},
      {"key in capitals", [](auto& e) { e.push_back({.name = "Tease/0000.webp", .data = "x"}); },
       std::string(kZipKeyMismatch)},
      {"same file by another spelling",
       [](auto& e) { e.push_back({.name = "tease/./0000.webp", .data = webp_bytes()}); }, std::string(kZipDuplicate)},
      {"same stored name twice", [](auto& e) { e.push_back(e[0]); }, std::string(kZipDuplicate)},
      {"manifest missing", [](auto& e) { e.pop_back(); }, "*"},
      {"frame missing", [](auto& e) { e.erase(e.begin()); }, "*"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto entries = clip_entries();
    c.change(entries);
    // The extraction folder lies directly below dir, so tease/../../evil.webp, if followed, would
    // end at dir/evil.webp, the very path checked at the end of the loop.
    auto result = read_bytes(make_zip(entries), dir.path() / ".extract-a");
    ASSERT_FALSE(result) << c.what;
    if (c.error != "*") {
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
    // Nothing escapes the extraction folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "evil.webp")) << c.what;
  }
}

TEST(PlayableZip, accepted_shapes) {
  TempDir dir;
  auto entries = clip_entries();
  entries.insert(entries.begin(), {.name = "tease/"});
  entries.insert(entries.begin(), {.name = "other/"});  // a folder entry of another name is skipped
  entries.push_back({.name = "tease/notes/readme.txt", .data = "travels along"});
  // Names are told apart by exact case, so this is a file of its own and not a duplicate of
  // 0000.webp.
  entries.push_back({.name = "tease/0000.WEBP", .data = "case differs"});
  // The upper byte of made_by is the host system, here 0 and not 3 for Unix. The same attribute
  // bits that mark a link among the refusals therefore carry no Unix mode, and the entry is an
  // ordinary file.
  entries.push_back(
      {.name = "tease/win.webp", .data = "made on another host", .made_by = 0x000A, .external = 0120777u << 16});
  const auto folder = dir.path() / ".extract-a";
  put_file(folder / "stale", "emptied first");
  auto result = read_bytes(make_zip(entries), folder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, folder / "tease");
  EXPECT_EQ(slurp(folder / "tease" / "notes" / "readme.txt"), "travels along");
  EXPECT_FALSE(std::filesystem::exists(folder / "stale"));
  EXPECT_TRUE(read_clip_manifest_in(folder, "tease"));

  EXPECT_EQ(read_bytes("not a zip", folder).error(), kInvalidZip);
  // No entries: the manifest check is what fails.
  auto empty = read_bytes(make_zip({}), folder);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("manifest.json"), std::string::npos);
}

TEST(PlayableZip, entry_count_and_size_limits) {
  TempDir dir;
  // A frame and the manifest make two entries, and folder entries fill the rest. The list's size
  // goes into each name, giving tease/d2/, tease/d3/ and so on, so no name repeats.
  auto entries = clip_entries(1);
  while (entries.size() < kMaxZipEntries) entries.push_back({.name = "tease/d" + std::to_string(entries.size()) + "/"});
  EXPECT_TRUE(read_bytes(make_zip(entries), dir.path() / "x"));
  // A folder entry brings no file data, so this goes over the count and not over the size limit.
  entries.push_back({.name = "tease/one-more/"});
  EXPECT_EQ(read_bytes(make_zip(entries), dir.path() / "x").error(), kZipTooManyFiles);

  // Exactly the limit of file data is read; one byte more is refused.
  auto sized = clip_entries(1);
  // The limit covers the data of all files together, so the frame and the manifest are counted
  // first. If they took 300 bytes, big.bin would get the limit less 300.
  std::uint64_t used = 0;
  for (const auto& e : sized) used += e.data.size();
  sized.push_back({.name = "tease/big.bin", .data = std::string(kMaxZipTotalBytes - used, 'b')});
  auto zip = make_zip(sized);
  EXPECT_TRUE(read_bytes(zip, dir.path() / "y")) << "at the limit";
  sized.push_back({.name = "tease/z.bin", .data = "z"});
  EXPECT_EQ(read_bytes(make_zip(sized), dir.path() / "y").error(), kZipTooLarge);
  // Sizes that lie about the data are not believed either.
  sized.pop_back();
  // The entry now claims 10 bytes but keeps its full data. With z.bin gone the real total is back
  // at the limit, so the false size is what must be refused.
  sized.back().uncompressed = 10;
  EXPECT_FALSE(read_bytes(make_zip(sized), dir.path() / "y"));
}

TEST(PlayableZip, extraction_never_follows_links) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(outside);
  const auto folder = dir.path() / ".extract-a";
  // A link left where the extraction folder goes is removed, not entered.
  std::filesystem::create_directory_symlink(outside, folder);
  ASSERT_TRUE(read_bytes(make_zip(clip_entries()), folder));
  // Had the reader gone through the link, the tease folder would now be in here.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::is_symlink(folder));
}

TEST(PlayableZip, reads_from_a_file_as_from_memory) {
  TempDir dir;
  put_file(dir.path() / "p.zip", make_zip(clip_entries(3)));
  auto result = read_playable_zip_file(dir.path() / "p.zip", dir.path() / ".extract-b", "tease");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_clip_manifest_in(dir.path() / ".extract-b", "tease")->frames.size(), 3u);
  // A file that cannot be opened gives the same error as bytes that are not a ZIP, not the
  // system's message.
  EXPECT_EQ(read_playable_zip_file(dir.path() / "missing.zip", dir.path() / ".extract-b", "tease").error(),
            kInvalidZip);
}

// The writer's packages: what is taken, the order, the fixed header fields.
TEST(ClipZipWriter, packs_the_clip_deterministically) {
  TempDir dir;
  const auto clip = dir.path() / "tease";
  write_clip(clip, "tease", 2);
  put_file(clip / "log.txt", "left out");
  put_file(clip / "0002.WEBP", "left out");
  put_file(clip / "sub" / "0003.webp", "not visited");
  // std::filesystem sees no extension in the name ".webp", yet the writer takes it: the count of 4
  // below is two frames, the manifest and this file.
  put_file(clip / ".webp", webp_bytes());
  auto first = build_action_zip(dir.path() / "a.zip", "tease", clip);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 4u);
  // Only a file time changes between the two builds, so equal bytes show that file times do not
  // reach the package.
  std::filesystem::last_write_time(clip / "0000.webp",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
  ASSERT_TRUE(build_action_zip(dir.path() / "b.zip", "tease", clip));
  EXPECT_EQ(slurp(dir.path() / "a.zip"), slurp(dir.path() / "b.zip"));

  // Our reader takes it back.
  std::filesystem::remove(clip / ".webp");
  // With .webp gone three files remain, the ones the listing below names in full.
  ASSERT_EQ(build_action_zip(dir.path() / "c.zip", "tease", clip).value(), 3u);
  auto read = read_playable_zip_file(dir.path() / "c.zip", dir.path() / ".extract-c", "tease");
  ASSERT_TRUE(read) << read.error();

  // Other readers see the same entries and header fields.
  const auto script = dir.path() / "check.py";
  // testzip reads every entry and returns None when the checksums hold. The fixed fields are those
  // of a stored regular file with mode 644 made on Unix, dated 1980-01-01, the earliest date a ZIP
  // can hold. A failed assert ends Python with a non-zero status, which pclose reports below.
  put_file(script, R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    assert i.compress_type == 0, i
    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time
    assert i.external_attr >> 16 == 0o100644, oct(i.external_attr)
    assert i.flag_bits == 0, i.flag_bits
    assert i.create_system == 3
    assert i.create_version == 10, i.create_version
    assert i.extract_version == 10, i.extract_version
    assert i.extra == b'' and i.comment == b''
print(' '.join(i.filename for i in z.infolist()))
)");
  const auto command = "python3 " + script.string() + " " + (dir.path() / "c.zip").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[512] = {};
  // fgets returns null when the script stops before printing, and the listing is then empty. The
  // pipe must be read before pclose, which waits for the script to end.
  std::string listed = std::fgets(line, sizeof line, pipe) ? line : "";
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(listed, "tease/0000.webp tease/0001.webp tease/manifest.json\n");
  EXPECT_EQ(std::system(("zipinfo " + (dir.path() / "c.zip").string() + " >/dev/null").c_str()), 0);
}

TEST(ClipZipWriter, failures) {
  TempDir dir;
  const auto clip = dir.path() / "tease";
  // This makes a folder with the manifest's name, so the name exists but there is no manifest file
  // to pack.
  std::filesystem::create_directories(clip / "manifest.json");
  EXPECT_EQ(build_action_zip(dir.path() / "a.zip", "tease", clip).error(), kNotInstalledLocally);
  EXPECT_EQ(build_action_zip(dir.path() / "a.zip", "tease", dir.path() / "none").error(), kNotInstalledLocally);
  // The clip is the same one refused above as not installed, yet here the error is about the
  // output path, so the output is tried before the clip is judged.
  auto unwritable = build_action_zip(dir.path() / "no" / "such" / "a.zip", "tease", clip);
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace quillow::clip_files::testing
