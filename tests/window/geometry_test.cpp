/*
 * Checks the pure geometry behind the pet and its companions, the readers for stored positions and
 * anchors, and the building of search links. Monitors come in physical pixels with a scale factor,
 * while windows, targets and results are in logical pixels, so a monitor's bounds are divided by
 * its scale before they are compared. The tests are mostly tables of inputs and exact expected
 * values, and no window or application is needed. Expected numbers follow from a few fixed
 * margins, which the comments on the tables trace.
 */
#include <window/geometry.h>
#include <window/links_and_input.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace quillow::window {
namespace {

// Both rectangles are physical: first the whole monitor, then the part left free by task bars and
// panels.
Monitor monitor(std::string name, PhysicalRect area, PhysicalRect work, double scale = 1.0) {
  return Monitor{std::move(name), area, work, scale};
}

TEST(Rounding, halves_go_away_from_zero_and_positions_saturate) {
  EXPECT_EQ(round_half_away(2.5), 3);
  EXPECT_EQ(round_half_away(-2.5), -3);
  // A plain cast of 1e12 or NaN to a 32-bit integer is undefined in C++, so the function has to
  // settle these values itself: out of range goes to the nearest limit, NaN to 0. Values in range
  // are rounded, 809.5 to 810.
  EXPECT_EQ(saturate_i32(1e12), INT32_MAX);
  EXPECT_EQ(saturate_i32(-1e12), INT32_MIN);
  EXPECT_EQ(saturate_i32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_i32(809.5), 810);
}

// The monitor holding the rectangle's centre wins, and overlap counts only when no monitor holds
// it. With neither there is no choice, and the caller gets nullopt.
TEST(MonitorChoice, by_centre_then_largest_overlap) {
  const std::vector<Monitor> side_by_side = {
      monitor("left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
      monitor("right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 2.0),  // 1280 x 720 logical
  };
  const std::vector<Monitor> overlapping = {
      monitor("a", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}),
      monitor("b", {960, 0, 1920, 1080}, {960, 0, 1920, 1080}),
  };
  struct Case {
    const char* name;
    const std::vector<Monitor>* monitors;
    LogicalRect rect;
    std::optional<std::string> chosen;
  };
  // The second row has its centre at (2000, 150): past the left monitor's 1920, but inside the
  // right one's logical 960..2240. In the third the centre (-50, -50) is on no monitor, and the 50
  // x 50 px overlap picks the left one.
  const Case cases[] = {
      {"centre on the left one", &side_by_side, {100, 100, 200, 200}, "left"},
      // Logical bounds of a 2x monitor at physical 1920 start at logical 960.
      {"centre on the high-DPI one (logical bounds 960..2240)", &side_by_side, {1950, 100, 100, 100}, "right"},
      {"centre off every monitor, overlap decides", &side_by_side, {-150, -150, 200, 200}, "left"},
      {"below every monitor", &side_by_side, {1900, 2000, 40, 40}, std::nullopt},
      {"entirely off-screen", &side_by_side, {-5000, -5000, 10, 10}, std::nullopt},
      {"overlapping monitors: the first holding the centre", &overlapping, {1000, 500, 10, 10}, "a"},
  };
  for (const auto& c : cases) {
    auto m = choose_monitor(*c.monitors, c.rect);
    EXPECT_EQ(m ? std::optional<std::string>(m->name) : std::nullopt, c.chosen) << c.name;
  }
  const std::vector<Monitor> edge = {monitor("a", {0, 0, 1000, 1000}, {0, 0, 1000, 1000}),
                                     monitor("b", {1000, 0, 1000, 1000}, {1000, 0, 1000, 1000})};
  // The centre is at x = 1000, where "a" ends and "b" begins. Right and bottom edges are
  // exclusive, so one point never belongs to two adjoining monitors.
  EXPECT_EQ(choose_monitor(edge, {900, 0, 200, 200})->name, "b") << "left and top edges inclusive";
  // Half on each of two monitors, centre on neither (a gap between them).
  const std::vector<Monitor> gap = {monitor("a", {0, 0, 1000, 1000}, {0, 0, 1000, 1000}),
                                    monitor("b", {1100, 0, 1000, 1000}, {1100, 0, 1000, 1000})};
  // The centre 1050 lies in the gap 1000..1100, and each monitor holds 50 x 100 px. Ties on
  // overlap go to the later monitor, while ties on the centre go to the first.
  EXPECT_EQ(choose_monitor(gap, {950, 0, 200, 100})->name, "b") << "equal overlap: the later one";
}

// The pet starts with 56 px of its window inside the left edge (56 - 200 = -144) and walks level
// to its end point, so both y values agree.
TEST(EntrancePlan, default_spot_saved_feet_and_clamps) {
  const LogicalRect area{0, 0, 1920, 1040};
  struct Case {
    double w, h;
    std::optional<PetFeet> saved;
    EntrancePlan plan;
  };
  // With nothing saved the end is x = 72 and 48 px above the bottom: 1040 - 48 - 220 = 772. Saved
  // feet mark the bottom centre of the window, so (1000, 500) with 200 x 220 gives (900, 280).
  // Feet at 5000 are clamped to 1920 - 360 = 1560, and a window wider than the area ends at its
  // left edge.
  const Case cases[] = {
      {200, 220, std::nullopt, {-144, 772, 72, 772}},
      {360, 360, std::nullopt, {-304, 632, 72, 632}},
      {200, 220, PetFeet{1000, 500}, {-144, 280, 900, 280}},
      {360, 360, PetFeet{1000, 900}, {-304, 540, 820, 540}},
      {360, 360, PetFeet{5000, 900}, {-304, 540, 1560, 540}},
      {2500, 220, PetFeet{1000, 500}, {-2444, 280, 0, 280}},  // wider than the work area
  };
  for (const auto& c : cases) {
    auto p = plan_entrance(c.w, c.h, area, c.saved);
    EXPECT_EQ(p.start_x, c.plan.start_x);
    EXPECT_EQ(p.start_y, c.plan.start_y);
    EXPECT_EQ(p.end_x, c.plan.end_x);
    EXPECT_EQ(p.end_y, c.plan.end_y);
  }
  // The page receives this object, so its key names and order are fixed here, and whole numbers
  // keep their ".0".
  EXPECT_EQ(to_json(plan_entrance(200, 220, area, std::nullopt)).dump(),
            R"({"startX":-144.0,"startY":772.0,"endX":72.0,"endY":772.0,"fromLeft":true})");
}

// A pet window of 304 x 272 (the sprite 256 x 256) must show enough of its pet to be
// found: never only its padding or a corner, never only a place between work areas.
TEST(PetFindable, on_one_monitor_two_with_a_hole_and_at_scale_2) {
  const std::vector<Monitor> one = {{"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  // The second monitor is shorter: below it the desktop's bounding box holds no screen.
  const std::vector<Monitor> two = {{"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                    {"b", {1920, 0, 1280, 720}, {1920, 0, 1280, 720}, 1.0}};
  const std::vector<Monitor> doubled = {{"hi", {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}};
  struct Case {
    const std::vector<Monitor>* layout;
    double x, y;
    bool findable;
  };
  // The limits sit at 56 px of window width: at x = -248 the window reaches 304 - 248 = 56 and
  // counts, at -249 it reaches 55 and does not. At scale 2 the 3840 x 2080 work area is 1920 x
  // 1040 logical, so the same limits hold there.
  const Case cases[] = {
      {&one, 500, 500, true},      {&one, 1900, 1000, false},  // the window's top-left corner: padding only
      {&one, -252, -220, false},                               // the sprite's bottom-right corner
      {&one, -248, 700, true},                                 // the entrance's start: 56 px of the window inside
      {&one, -249, 700, false},    {&one, 1864, 700, true},    // the same at the right edge
      {&one, 500, -200, true},                                 // the middle column, 72 px of the sprite below the top
      {&one, 500, 1030, false},                                // on the monitor, but under its task bar
      {&two, 2200, 800, false},                                // in the hole beneath the second monitor
      {&two, 2200, 600, true},                                 // its head on the second monitor
      {&two, -248, 700, true},     {&doubled, 1900, 1000, false},
      {&doubled, -248, 700, true}, {&doubled, 1600, 700, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pet_findable({c.x, c.y, 304, 272}, work_areas(*c.layout)), c.findable)
        << c.x << "," << c.y << " on " << c.layout->size() << " monitor(s) of scale " << c.layout->front().scale_factor;
    // check_pet_origin must agree with pet_findable in every row: it yields a value exactly where
    // the pet can be found.
    EXPECT_EQ(check_pet_origin(c.x, c.y, 304, 272, work_areas(*c.layout)).has_value(), c.findable);
  }
  // Every entrance the plan makes starts findable, whatever the pet's size.
  for (double side : {64.0, 112.0, 200.0, 432.0, 1000.0}) {
    // The plan's start keeps 56 px inside whatever the side, for example 56 - 1000 = -944.
    // Changing that distance or the limit in pet_findable alone could make an entrance start at a
    // place the other rejects.
    const auto plan = plan_entrance(side, side, logical_of(one[0].work_area, 1.0), std::nullopt);
    EXPECT_TRUE(pet_findable({plan.start_x, plan.start_y, side, side}, work_areas(one))) << side;
  }
  // A window smaller than its padding counts whole; no monitor finds nothing.
  EXPECT_TRUE(pet_findable({-5, 100, 10, 10}, work_areas(one)));
  EXPECT_FALSE(pet_findable({500, 500, 304, 272}, {}));
  // A coordinate that is not a number gives no origin, even with a monitor present.
  EXPECT_FALSE(check_pet_origin(std::numeric_limits<double>::quiet_NaN(), 0, 304, 272, work_areas(one)));
}

// Key order does not matter and unknown keys are ignored, but an array must have exactly as many
// numbers as there are fields, and numbers in strings are refused.
TEST(Readers, feet_and_anchor_take_objects_and_arrays_only_of_the_right_shape) {
  EXPECT_EQ(Json::parse(R"({"y": 2, "x": 1.5, "z": 0})").get<PetFeet>().x, 1.5);
  EXPECT_EQ(Json::parse("[640, 480]").get<PetFeet>().y, 480);
  for (const char* bad : {"{}", "[1]", "[1,2,3]", R"({"x": "1", "y": 2})", "null", R"("")"}) {
    try {
      (void)Json::parse(bad).get<PetFeet>();
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::exception& e) {
      // The message is checked as well as the throw, because it has to name the type that could
      // not be read.
      EXPECT_NE(std::string(e.what()).find("struct PetFeet"), std::string::npos) << e.what();
    }
  }
  // Stored positions: strict (a key named twice is an error) and shallow.
  EXPECT_EQ(parse_pet_feet(R"( {"x": 3, "y": 4} )")->y, 4);
  // parse_pet_feet reports bad input as an empty result, not an exception. The nested brackets
  // below are well-formed JSON and fail only for their depth and shape.
  EXPECT_FALSE(parse_pet_feet(R"({"x": 1, "x": 2, "y": 3})"));
  EXPECT_FALSE(parse_pet_feet(std::string(100000, '[') + std::string(100000, ']')));
  auto anchor = Json::parse(R"({"left": 1, "top": 2, "width": 3, "height": 4, "extra": true})").get<PetMenuAnchor>();
  EXPECT_EQ(anchor.height, 4);
  // Array elements are taken as left, top, width, height, so the third is the width.
  EXPECT_EQ(Json::parse("[1,2,3,4]").get<PetMenuAnchor>().width, 3);
  EXPECT_THROW((void)Json::parse("[1,2,3]").get<PetMenuAnchor>(), std::exception);
}

// The menu stands 12 px beside the target (500 + 100 + 12 = 612), is centred on it vertically and
// stays 6 px inside the work area.
TEST(MenuPlacement, heights_sides_and_edges) {
  const LogicalRect area{0, 0, 1920, 1040};
  struct Case {
    const char* name;
    LogicalRect target;
    std::uint32_t count;
    bool hide_seek;
    double x, y, height;
    bool left;
  };
  // Heights fit 54 + 30 per clip, with at most 20 clips counted: 8 give 294, 25 give 654. The
  // floor is 261 with no clips and 269 with some, plus 30 for the hide-and-seek item, which is why
  // eight clips with it give 299, not 324. Halves round up here: 450 - 269 / 2 = 315.5 becomes
  // 316. On the left side x is 1700 - 12 - 448 = 1240.
  const Case cases[] = {
      {"eight clips (no count given)", {500, 400, 100, 100}, 8, false, 612, 303, 294, false},
      {"five clips keep the base height", {500, 400, 100, 100}, 5, false, 612, 316, 269, false},
      {"25 clips: at most 20 rows", {500, 400, 100, 100}, 25, false, 612, 123, 654, false},
      {"hide-and-seek item", {500, 400, 100, 100}, 8, true, 612, 301, 299, false},
      {"no clips: the base", {500, 400, 100, 100}, 0, false, 612, 320, 261, false},
      {"near the right edge the submenu opens left", {1700, 400, 100, 100}, 8, false, 1240, 303, 294, true},
      {"right edge 238 px away still fits", {1582, 400, 100, 100}, 8, false, 1466, 303, 294, false},
      {"bottom: 6 px inside", {500, 1000, 100, 100}, 8, false, 612, 740, 294, false},
      {"top: 6 px inside", {500, -200, 100, 100}, 8, false, 612, 6, 294, false},
  };
  for (const auto& c : cases) {
    auto p = place_menu(c.target, area, c.count, c.hide_seek);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
    EXPECT_EQ(p.height, c.height) << c.name;
    EXPECT_EQ(p.submenu_on_left, c.left) << c.name;
  }
  // A work area shorter than the menu keeps the menu's bottom 6 px inside.
  auto p = place_menu({10, 10, 50, 50}, {0, 0, 800, 200}, 8, false);
  // The top margin gives way: the menu is 294 high, so its top lands at 194 - 294 = -100.
  EXPECT_EQ(p.y + p.height, 194);
}

// The bubble prefers the place above the sprite and the scale panel the place below; each changes
// sides when its own does not fit.
TEST(CompanionPlacement, bubble_and_scale_panel_near_every_edge) {
  const LogicalRect area{0, 40, 1920, 1000};  // a panel along the top
  struct Case {
    const char* name;
    LogicalRect target;
    std::pair<double, double> bubble, scale;
  };
  // In the middle row the bubble's top is 500 - 2 - 160 = 338, and the panel's is 700 + 16 = 716.
  // Near the top the bubble would start at 50 - 162 = -112, above the area's 40, so it goes to 250
  // + 2 = 252. Sideways both are centred and then held 6 px inside: 1920 - 6 - 200 = 1714 for the
  // bubble.
  const Case cases[] = {
      {"middle", {800, 500, 200, 200}, {800, 338}, {770, 716}},
      {"top edge: bubble below the sprite", {800, 50, 200, 200}, {800, 252}, {770, 266}},
      {"right edge", {1850, 500, 200, 200}, {1714, 338}, {1654, 716}},
      {"left edge", {-100, 500, 200, 200}, {6, 338}, {6, 716}},
      {"bottom edge: panel above", {800, 900, 200, 100}, {800, 738}, {770, 840}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_bubble(c.target, area, 200, 160), c.bubble) << c.name;
    EXPECT_EQ(place_scale_panel(c.target, area), c.scale) << c.name;
  }
  // An anchor of zero width describes no sprite, so the whole window becomes the target. Otherwise
  // the anchor is shifted by the window's origin: 100 + 10 and 100 + 20.
  EXPECT_EQ(companion_target({100, 100, 300, 300}, PetMenuAnchor{10, 20, 0, 50}), (LogicalRect{100, 100, 300, 300}));
  EXPECT_EQ(companion_target({100, 100, 300, 300}, PetMenuAnchor{10, 20, 30, 50}), (LogicalRect{110, 120, 30, 50}));
}

TEST(SearchUrl, engines_custom_templates_and_encoding) {
  struct Case {
    std::string engine, custom, query, url;
  };
  const std::vector<Case> cases = {
      {"google", "", "a b&c", "https://www.google.com/search?q=a%20b%26c"},
      {"bing", "", "猫", "https://www.bing.com/search?q=%E7%8C%AB"},
      {"duckduckgo", "", "x~y", "https://duckduckgo.com/?q=x~y"},
      {"baidu", "", "q", "https://www.baidu.com/s?wd=q"},
      {"sogou", "", "q", "https://www.sogou.com/web?query=q"},
      {"Google", "", "q", "https://www.baidu.com/s?wd=q"},
      {"custom", "https://s.example/find?a=%s&b=%@", "a b", "https://s.example/find?a=a%20b&b=a%20b"},
      {"custom", "http://s.example/%s", "x", "http://s.example/x"},
      {"custom", "ftp://s.example/%s", "x", "https://www.baidu.com/s?wd=x"},
      {"custom", "javascript:alert(%s)", "x", "https://www.baidu.com/s?wd=x"},
      {"custom", "https://s.example/find", "x", "https://www.baidu.com/s?wd=x"},
      {"custom", "HTTPS://s.example/%s", "x", "https://www.baidu.com/s?wd=x"},
      // A query holding a placeholder is encoded first, so it is never expanded again.
      {"custom", "https://s.example/?q=%s&r=%@", "%@", "https://s.example/?q=%25%40&r=%25%40"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_url(c.engine, c.custom, c.query), c.url) << c.engine << " " << c.custom;
}

}  // namespace
}  // namespace quillow::window
