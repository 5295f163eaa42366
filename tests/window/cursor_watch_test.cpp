#include <window/cursor_watch.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillow::window {
namespace {

using namespace std::chrono_literals;

constexpr double kWidth = 253, kHeight = 221;

// A walk of the cursor and, per reading, what the page is told (nothing: nullopt).
struct Reading {
  CursorPoint at;
  std::optional<CursorPoint> told;
};

TEST(CursorWatch, tells_the_page_of_moves_over_the_window_and_of_leaving_it_only) {
  const std::vector<Reading> walk = {
      {{-500, 40}, CursorPoint{-500, 40}},  // the first reading goes out, wherever it is
      {{-400, 40}, std::nullopt},           // moves far away tell nothing
      {{-1, 40}, std::nullopt},
      {{0, 40}, CursorPoint{0, 40}},  // the edge is over the window
      {{0, 40}, std::nullopt},        // a cursor at rest tells nothing
      {{120, 90}, CursorPoint{120, 90}},
      {{kWidth, kHeight}, CursorPoint{kWidth, kHeight}},
      {{kWidth + 1, kHeight}, CursorPoint{kWidth + 1, kHeight}},  // leaving: once
      {{kWidth + 30, kHeight}, std::nullopt},
      {{120, -2}, std::nullopt},
      {{120, 3}, CursorPoint{120, 3}},  // back over it
  };
  CursorWatch watch;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    auto step = watch.read(walk[i].at, kWidth, kHeight);
    EXPECT_EQ(step.send, walk[i].told) << "reading " << i;
  }
}

TEST(CursorWatch, reads_soon_near_the_window_and_seldom_far_from_it) {
  struct Case {
    CursorPoint at;
    std::chrono::milliseconds next;
  };
  const std::vector<Case> cases = {
      {{100, 100}, CursorWatch::kFastest},
      {{-300, 100}, CursorWatch::kFastest},  // 75 ms away at the cursor's speed
      {{-1000, 100}, 250ms},
      {{kWidth + 3000, kHeight + 3000}, CursorWatch::kSlowest},
      {{std::numeric_limits<double>::quiet_NaN(), 0}, CursorWatch::kFastest},
  };
  for (const auto& c : cases) {
    CursorWatch watch;
    EXPECT_EQ(watch.read(c.at, kWidth, kHeight).next, c.next) << c.at.x << "," << c.at.y;
  }
}

TEST(CursorWatch, a_reset_sends_the_next_reading_and_a_reading_not_finite_is_never_sent) {
  CursorWatch watch;
  EXPECT_TRUE(watch.read({50, 50}, kWidth, kHeight).send);
  EXPECT_FALSE(watch.read({50, 50}, kWidth, kHeight).send);
  watch.reset();
  EXPECT_EQ(watch.read({50, 50}, kWidth, kHeight).send, (CursorPoint{50, 50}));
  EXPECT_FALSE(watch.read({std::numeric_limits<double>::infinity(), 50}, kWidth, kHeight).send);
}

}  // namespace
}  // namespace quillow::window
