// A transparent window's cut to the pixels of its frame: which pixels count as shown,
// how rows become rectangles, and the cut that holds only what two frames both show.

#include <shell/frame_cut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillow::shell {
namespace {

// A frame drawn from rows of characters: '#' opaque, '+' alpha kShownAlpha, '-' one
// below it, '.' transparent, 'c' white colour with no alpha. Pixels are 4 bytes with
// alpha last, as the shell reads them, or first (`alpha_at` 0).
struct Frame {
  int width = 0, height = 0, alpha_at = 3;
  std::vector<std::uint8_t> pixels;
  explicit Frame(const std::vector<std::string>& rows, int alpha_at = 3)
      : width(int(rows.at(0).size())),
        height(int(rows.size())),
        alpha_at(alpha_at),
        pixels(std::size_t(width) * height * 4) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const char c = rows[std::size_t(y)][std::size_t(x)];
        std::uint8_t* pixel = &pixels[(std::size_t(y) * width + x) * 4];
        if (c == 'c') std::fill(pixel, pixel + 4, 0xff);
        pixel[alpha_at] = c == '#' ? 255 : c == '+' ? kShownAlpha : c == '-' ? kShownAlpha - 1 : 0;
      }
  }
  FrameMask mask() const {
    FrameMask m;
    m.scan(pixels.data(), std::size_t(width) * 4, width, height, alpha_at, 0, height);
    return m;
  }
};

std::string text(const std::vector<platform::WindowArea>& areas) {
  std::string out;
  for (const auto& a : areas)
    out += std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height) + ";";
  return out;
}

TEST(FrameMask, shown_pixels_become_rectangles_with_alike_rows_merged) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string areas;
  };
  const std::vector<Case> cases = {
      {"nothing drawn", {"....", "...."}, ""},
      {"everything drawn", {"####", "####"}, "0,0 4x2;"},
      {"half opaque is shown, fainter is not", {"+-+-"}, "0,0 1x1;2,0 1x1;"},
      {"two runs in a row", {"##..#"}, "0,0 2x1;4,0 1x1;"},
      {"a block of alike rows is one rectangle", {".##.", ".##.", ".##.", "####"}, "1,0 2x3;0,3 4x1;"},
      {"a transparent row splits the blocks", {"##", "..", "##"}, "0,0 2x1;0,2 2x1;"},
      {"runs begin and end anywhere in a wide row",
       {"......#########...##.#####...+++-###", "#######.############################"},
       "6,0 9x1;18,0 2x1;21,0 5x1;29,0 3x1;33,0 3x1;0,1 7x1;8,1 28x1;"},
      {"colour without alpha is not shown", {"cccccccc####cccc", "c#c#cccccccccccc"}, "8,0 4x1;1,1 1x1;3,1 1x1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(Frame(c.rows).mask().areas()), c.areas);
    // Alpha first, as in big-endian pixels: the same pixels are shown.
    EXPECT_EQ(text(Frame(c.rows, 0).mask().areas()), c.areas);
  }
}

TEST(FrameMask, only_the_rows_asked_for_are_read_again) {
  const Frame first({"##..", "##..", "##.."});
  const Frame second({"..##", "..##", "..##"});
  FrameMask m = first.mask();
  m.scan(second.pixels.data(), std::size_t(second.width) * 4, second.width, second.height, 3, 1, 2);
  EXPECT_EQ(text(m.areas()), "0,0 2x1;2,1 2x1;0,2 2x1;");
  // A frame of another size is read whole, whatever rows are asked for.
  const Frame wider({"..###", "..###", "..###"});
  m.scan(wider.pixels.data(), std::size_t(wider.width) * 4, wider.width, wider.height, 3, 1, 2);
  EXPECT_EQ(text(m.areas()), "2,0 3x3;");
}

// Before a new frame goes to the screen, the cut may hold only what the old and the
// new frame both show: a pixel of either alone would be shown transparent, as black.
TEST(FrameMask, the_cut_between_two_frames_holds_only_what_both_show) {
  const FrameMask before = Frame({"###.", ".###", "#.#."}).mask();
  const FrameMask after = Frame({".###", ".#..", "####"}).mask();
  EXPECT_EQ(text(after.intersect(before).areas()), "1,0 2x1;1,1 1x1;0,2 1x1;2,2 1x1;");
  EXPECT_EQ(after.intersect(before), before.intersect(after));
  EXPECT_EQ(after.intersect(FrameMask::whole(4, 3)), after);
  EXPECT_EQ(after.intersect(FrameMask::none(0, 0)), FrameMask::none(4, 3));
}

// What a cut newly shows is all the X server paints from the frame's picture: a pixel
// left out would show what the window held before, one put in twice costs only time.
TEST(FrameMask, what_a_frame_newly_shows_is_what_the_one_before_did_not) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
    std::string fresh;
  };
  const std::vector<Case> cases = {
      {"the same frame", {".##.", "####"}, {".##.", "####"}, ""},
      {"nothing before", {"....", "...."}, {".##.", ".##."}, "1,0 2x2;"},
      {"less than before", {"####", "####"}, {".##.", "...."}, ""},
      {"a move sideways shows one edge, rows alike merged",
       {".##..", ".##..", "#####"},
       {"..##.", "..##.", "#####"},
       "3,0 1x2;"},
      {"a run grown on both sides of the old one",
       {"..#...", "..#..."},
       {"######", ".###.."},
       "0,0 2x1;3,0 3x1;1,1 1x1;3,1 1x1;"},
      {"runs of the old frame cut a new run in three", {"#.#.#.##"}, {"########"}, "1,0 1x1;3,0 1x1;5,0 1x1;"},
      {"a run alike with the rows above only where it was new",
       {"#...", "##..", "#..."},
       {"##..", "##..", "##.."},
       "1,0 1x1;1,2 1x1;"},
      {"wide rows, runs beginning and ending anywhere",
       {"##########..........######################", ".........................................."},
       {"..........###########################.....", "..........###########################....."},
       "10,0 10x1;10,1 27x1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<platform::WindowArea> fresh = {{7, 7, 7, 7}};  // overwritten
    Frame(c.after).mask().newly_shown(Frame(c.before).mask(), fresh);
    EXPECT_EQ(text(fresh), c.fresh);
  }
  // Before, the window had no cut of this size yet: a smaller mask or none.
  std::vector<platform::WindowArea> fresh;
  const FrameMask after = Frame({".##.", ".##.", "####"}).mask();
  after.newly_shown(FrameMask::none(0, 0), fresh);
  EXPECT_EQ(text(fresh), text(after.areas()));
  after.newly_shown(Frame({".##.", "####"}).mask(), fresh);
  EXPECT_EQ(text(fresh), "0,2 4x1;");
}

}  // namespace
}  // namespace quillow::shell
