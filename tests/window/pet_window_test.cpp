/*
 * Checks where the pet window ends up after resizing, moving, dragging, resetting and monitor
 * changes, and what is saved of it. Most tests place the window in the shell, send commands and
 * compare the resulting position. The recurring idea is the feet, the middle of the window's
 * bottom edge: resizing holds them still, and the saved position is the feet rather than the
 * origin. Drag start and hide-and-seek session live in the shared window state, which some tests
 * write directly to reach a situation without its usual commands.
 */
#include "window_test_support.h"

#include <climits>
#include <iterator>
#include <limits>

namespace quillow::window::testing {
namespace {

// Starts each test with a 200 x 200 pet window at (100, 200), so its feet are at (200, 400). Many
// expected numbers below are worked out from that point, and moving the start would change them.
class PetWindow : public ::testing::Test {
 protected:
  void SetUp() override { w.place("pet", 100, 200, 200, 200); }
  PhysicalPoint pet_position() { return w.shell().window("pet")->position; }
  // Setting the session field is enough to make the window count as owned by the game; the window
  // itself is not resized or moved.
  void start_session() {
    auto& state = window_state(w.app());
    state.session = HideSeekSession{"s1", {0, 0, 200, 200}};
  }
  WindowApp w;
};

TEST_F(PetWindow, resizing_keeps_the_feet_and_comes_back) {
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 300}, {"height", 250}}));
  // The feet stay at (200, 400): x = 200 - 300 / 2 = 50 and y = 400 - 250 = 150.
  EXPECT_EQ(pet_position().x, 50);
  EXPECT_EQ(pet_position().y, 150);
  EXPECT_EQ(w.shell().window("pet")->width, 300);
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 200}, {"height", 200}}));
  EXPECT_EQ(pet_position().x, 100);
  EXPECT_EQ(pet_position().y, 200);
}

TEST_F(PetWindow, geometry_works_in_logical_pixels_on_a_scaled_monitor) {
  // At scale 2 the commands take and answer logical pixels while the shell holds physical
  // positions. The feet are at logical (200, 400), so the new origin is logical (50, 150), stored
  // as (100, 300).
  w.shell().monitor_list = {{"hi", {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}};
  w.place("pet", 200, 400, 200, 200);  // logical (100, 200)
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 300}, {"height", 250}}));
  EXPECT_EQ(pet_position().x, 100);  // logical 50
  EXPECT_EQ(pet_position().y, 300);  // logical 150
  // The answer is relative to the window: the cursor is (200, 200) physical pixels from its origin
  // at (100, 300), which is (100, 100) logical.
  w.shell().cursor = {300, 500};
  auto mouse = w.call("get_mouse_position");
  ASSERT_TRUE(mouse);
  EXPECT_EQ((*mouse)["x"], 100.0);
  EXPECT_EQ((*mouse)["y"], 100.0);
  auto origin = w.call("get_pet_window_geometry");
  EXPECT_EQ((*origin)["x"], 50.0);
}

TEST_F(PetWindow, a_drag_moves_by_the_cursor_travel_and_saves_at_the_end) {
  w.place("pet", 800, 300, 200, 200);
  Json at{{"screenX", 0}, {"screenY", 0}};
  // No drag begun: nothing moves.
  w.shell().cursor = {1500, 900};
  // The call succeeds although there is no drag to continue, so a late move message from the page
  // does no harm and is no error.
  ASSERT_TRUE(w.call("drag_pet_window", at));
  EXPECT_EQ(pet_position().x, 800);

  w.shell().cursor = {1000, 500};
  ASSERT_TRUE(w.call("begin_pet_drag", at));
  EXPECT_TRUE(w.shell().window("pet-bubble")->ignore_cursor) << "the bubble lets the drag through";
  // The cursor travelled (+10, -5) since the drag began, and the window goes from (800, 300) to
  // (810, 295). The screenX and screenY arguments stay 0 throughout: the shell's cursor decides.
  w.shell().cursor = {1010, 495};
  ASSERT_TRUE(w.call("drag_pet_window", at));
  EXPECT_EQ(pet_position().x, 810);
  EXPECT_EQ(pet_position().y, 295);
  ASSERT_TRUE(w.call("end_pet_drag", {{"anchor", {0, 0, 10, 10}}}));
  EXPECT_FALSE(w.shell().window("pet-bubble")->ignore_cursor);
  // What is saved is the feet: 810 + 200 / 2 = 910 and 295 + 200 = 495.
  EXPECT_EQ(Json::parse(*w.saved_position()), Json::parse(R"({"x": 910.0, "y": 495.0})"));
  // After the end, moves are ignored again.
  w.shell().cursor = {0, 0};
  ASSERT_TRUE(w.call("drag_pet_window", at));
  EXPECT_EQ(pet_position().x, 810);
}

TEST_F(PetWindow, a_drag_far_beyond_the_coordinate_range_saturates) {
  auto& state = window_state(w.app());
  // The drag start is written into the state because begin_pet_drag would take the window's real
  // place. 2147483000 + 100000 lies beyond INT32_MAX (2147483647), and converting an out-of-range
  // double to an int is undefined in C++, so the sum must be limited before it is converted.
  state.drag = DragStart{0, 0, 2147483000.0, -2147483000.0};
  w.shell().cursor = {100000, -100000};
  ASSERT_TRUE(w.call("drag_pet_window", {{"screenX", 0}, {"screenY", 0}}));
  EXPECT_EQ(pet_position().x, INT32_MAX);
  EXPECT_EQ(pet_position().y, INT32_MIN);
}

// Sizes and positions no desktop can show are refused before the window is
// touched, and nothing off the desktop is ever saved.
TEST_F(PetWindow, hostile_geometry_is_refused_and_never_saved) {
  const double inf = std::numeric_limits<double>::infinity();
  // The bubble is open so that a refused command would also be caught if it touched the bubble and
  // left the pet alone.
  ASSERT_TRUE(w.call("show_pet_bubble", {{"anchor", {0, 0, 100, 100}}, {"message", {{"id", "m"}, {"text", "hi"}}}}));
  // An accepted row must fill in window, because the loop reads it without checking. For a refused
  // row, error may be just a part of the message.
  struct Case {
    std::string command;
    Json args;
    std::string error;                                  // empty: accepted
    std::optional<Json> size_before = std::nullopt;     // set first, accepted
    std::optional<PhysicalRect> window = std::nullopt;  // where an accepted call leaves it
  };
  // The sizes are held against a 1920 x 1080 desktop. For the row of 1 x 1, the window becomes 64
  // x 32 around feet still at (200, 400): x = 200 - 32 = 168, y = 400 - 32 = 368. The peeking rows
  // leave 1920 - 1864 = 56 and 200 - 144 = 56 pixels in view, whereas x = -199 would leave a
  // single column and is refused.
  const std::vector<Case> cases = {
      {"set_pet_window_size",
       {{"width", 16000}, {"height", 16000}},
       "window size 16000 x 16000 is larger than the desktop (1920 x 1080)"},
      {"set_pet_window_size", {{"width", 70000}, {"height", 200}}, "is larger than the desktop"},
      {"set_pet_window_size", {{"width", 1e308}, {"height", 1e308}}, "is larger than the desktop"},
      {"set_pet_window_size", {{"width", inf}, {"height", 200}}, "invalid window size inf x 200"},
      {"set_pet_window_size", {{"width", 0}, {"height", 200}}, "invalid window size 0 x 200"},
      {"set_pet_window_size", {{"width", 200}, {"height", -1}}, "invalid window size"},
      {"move_pet_window_origin", {{"x", 1e308}, {"y", 1e308}}, "window position (1e+308, 1e+308) is off the desktop"},
      {"move_pet_window_origin", {{"x", -1e308}, {"y", 0}}, "is off the desktop"},
      {"move_pet_window_origin", {{"x", -inf}, {"y", 0}}, "is off the desktop"},
      {"move_pet_window_origin", {{"x", 1920}, {"y", 100}}, "window position (1920, 100) is off the desktop"},
      {"move_pet_window_origin", {{"x", 100}, {"y", -200}}, "is off the desktop"},
      {"fit_pet_bubble", {{"width", 1e308}, {"height", 80}}, "is larger than the desktop"},
      {"fit_pet_bubble", {{"width", 200}, {"height", -80}}, "invalid window size"},
      // On the desktop, yet only padding or the sprite's far corner shows.
      {"move_pet_window_origin", {{"x", 1900}, {"y", 1000}}, "window position (1900, 1000) is off the desktop"},
      {"move_pet_window_origin", {{"x", -252}, {"y", -220}}, "is off the desktop"},
      {"move_pet_window_origin", {{"x", -199}, {"y", 100}}, "is off the desktop"},
      {"move_pet_window_origin", {{"x", 100}, {"y", -199}}, "is off the desktop"},
      // A size smaller than the padding is raised, back on the feet the full screen pushed.
      {"set_pet_window_size",
       {{"width", 1}, {"height", 1}},
       "",
       Json{{"width", 1920}, {"height", 1080}},
       PhysicalRect{168, 368, 64, 32}},
      // The pet peeks in by its middle row: 56 px of the window, as the slide-in begins.
      {"move_pet_window_origin", {{"x", 1864}, {"y", 100}}, "", std::nullopt, PhysicalRect{1864, 100, 200, 200}},
      {"move_pet_window_origin", {{"x", -144}, {"y", 100}}, "", std::nullopt, PhysicalRect{-144, 100, 200, 200}},
  };
  for (const auto& c : cases) {
    // Placed anew for each row, so no row inherits the position or size the one before it left.
    w.place("pet", 100, 200, 200, 200);
    if (c.size_before) {
      ASSERT_TRUE(w.call("set_pet_window_size", *c.size_before));
    }
    // Cleared only after the preparing resize, so the list holds nothing but what the tested
    // command did.
    w.shell().clear_operations();
    auto result = w.call(c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.command << " " << c.args << ": " << result.error();
      const auto pet = w.shell().window("pet");
      EXPECT_EQ(pet->position.x, c.window->x) << c.args;
      EXPECT_EQ(pet->position.y, c.window->y) << c.args;
      EXPECT_EQ(pet->width, c.window->width) << c.args;
      EXPECT_EQ(pet->height, c.window->height) << c.args;
      continue;
    }
    ASSERT_FALSE(result) << c.command << " " << c.args;
    EXPECT_NE(result.error().get<std::string>().find(c.error), std::string::npos)
        << result.error() << " for " << c.args;
    // The check has to come before the first window operation. A command that resized and then put
    // the size back would pass the two checks below but fail this one.
    EXPECT_TRUE(w.shell().operations().empty()) << c.command << " " << c.args << " touched a window";
    EXPECT_EQ(pet_position().x, 100);
    EXPECT_EQ(w.shell().window("pet")->width, 200);
  }
  // Saving stays within what a start can put back.
  ASSERT_TRUE(w.call("save_pet_position"));
  EXPECT_EQ(Json::parse(*w.saved_position()), Json::parse(R"({"x": -44.0, "y": 300.0})"));
  // A refused save must also keep the earlier value, not clear it.
  w.place("pet", -5000, 200, 200, 200);
  EXPECT_EQ(w.error_of("save_pet_position"), "the pet window is off the desktop; its position was not saved");
  EXPECT_EQ(Json::parse(*w.saved_position()), Json::parse(R"({"x": -44.0, "y": 300.0})"));
}

TEST_F(PetWindow, a_drag_stops_with_part_of_the_window_on_the_desktop) {
  w.place("pet", 800, 300, 200, 200);
  const Json at{{"screenX", 0}, {"screenY", 0}};
  // Travel is measured from this point. The cursor sits at the window's feet, 200 pixels right of
  // its origin and 200 below.
  w.shell().cursor = {1000, 500};
  ASSERT_TRUE(w.call("begin_pet_drag", at));
  struct Case {
    PhysicalPoint cursor, window;
  };
  // A drag is limited, not refused: one column or row stays on the desktop, at 1920 - 1 = 1919,
  // 1080 - 1 = 1079 or 1 - 200 = -199. With INT32_MIN the travel no longer fits 32 bits, so it
  // needs wider arithmetic. The last row shows that each step counts from the start of the drag:
  // 800 + 10 = 810, with nothing left over from the limited steps.
  const Case cases[] = {
      {{100000, -100000}, {1919, -199}},
      {{-100000, 100000}, {-199, 1079}},
      {{INT32_MAX, INT32_MIN}, {1919, -199}},
      {{1010, 495}, {810, 295}},
  };
  for (const auto& c : cases) {
    w.shell().cursor = c.cursor;
    ASSERT_TRUE(w.call("drag_pet_window", at));
    EXPECT_EQ(pet_position().x, c.window.x) << c.cursor.x;
    EXPECT_EQ(pet_position().y, c.window.y) << c.cursor.y;
  }
}

// Each wheel step changes the width by a few pixels, often an odd number:
// the feet must not walk by half a pixel a step.
TEST_F(PetWindow, scaling_up_and_down_returns_the_pet_to_where_it_stood) {
  // Around feet at x = 200 a width of 203 would start at 98.5, which no whole pixel can hold. If
  // each step took the feet from the rounded window, the error would add up, so they have to be
  // remembered between steps.
  const double widths[] = {200, 203, 205, 208, 211, 213, 216, 219};
  // Repeated so that a small drift, invisible after one cycle, has time to grow.
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (double width : widths) ASSERT_TRUE(w.call("set_pet_window_size", {{"width", width}, {"height", width}}));
    for (auto it = std::rbegin(widths); it != std::rend(widths); ++it)
      ASSERT_TRUE(w.call("set_pet_window_size", {{"width", *it}, {"height", *it}}));
    EXPECT_EQ(pet_position().x, 100) << "cycle " << cycle;
    EXPECT_EQ(pet_position().y, 200) << "cycle " << cycle;
  }
  // Moved by other means, the window's own feet count again.
  ASSERT_TRUE(w.call("move_pet_window_origin", {{"x", 301}, {"y", 200}}));
  // The move put the feet at 301 + 100 = 401, and 401 - 101 = 300. Feet still remembered from the
  // scaling above, at x = 200, would give 99.
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 202}, {"height", 200}}));
  EXPECT_EQ(pet_position().x, 300);
}

TEST_F(PetWindow, growing_near_an_edge_keeps_the_pet_in_its_work_area) {
  struct Case {
    PhysicalPoint at;
    double size;
    PhysicalPoint now;
  };
  // The work area is 1920 x 1040. At the left edge the feet are at (100, 600), so 284 pixels would
  // start at 100 - 142 = -42 and are pushed to 0, with y = 600 - 284 = 316. At the right, 1920 -
  // 284 = 1636. The last row needs no push: its feet already stand on 1040, and 1040 - 300 = 740.
  const Case cases[] = {
      {{0, 400}, 284, {0, 316}},        // left edge: would be x = -42
      {{1720, 400}, 284, {1636, 316}},  // right edge: would be x = 1678, its right side at 1962
      {{500, 0}, 300, {450, 0}},        // top: y would be -100
      {{500, 840}, 300, {450, 740}},    // standing on the task bar's edge
  };
  for (const auto& c : cases) {
    w.place("pet", c.at.x, c.at.y, 200, 200);
    ASSERT_TRUE(w.call("set_pet_window_size", {{"width", c.size}, {"height", c.size}}));
    EXPECT_EQ(pet_position().x, c.now.x) << c.at.x << "," << c.at.y;
    EXPECT_EQ(pet_position().y, c.now.y) << c.at.x << "," << c.at.y;
  }
}

// Near an edge a bigger pet is pushed inside its work area; its feet stay where it stood,
// so scaling back comes back exactly, at one step or wheel step by wheel step.
TEST_F(PetWindow, scaling_near_an_edge_comes_back_to_where_the_pet_stood) {
  // The default pet's window at scale 0.5 and 1.5; between them the wheel's steps.
  const double small = 176, big = 432;
  std::vector<double> steps;
  // 51 widths including both ends, 5.12 pixels apart before rounding: 176, 181, 186 and so on up
  // to 432.
  for (int i = 0; i <= 50; ++i) steps.push_back(std::round(small + (big - small) * i / 50));
  struct Case {
    const char* where;
    PhysicalPoint at;
    PhysicalPoint grown;  // 432 wide, 400 high
    double scale = 1;
  };
  // In the top row the feet are at (888, 144). Grown to 432 x 400, x is 888 - 216 = 672, while y
  // would be 144 - 400 = -256 and is pushed to 0. The last row is the first one in physical pixels
  // of a scale 2 monitor, so its numbers are doubled.
  const Case cases[] = {
      {"top", {800, 0}, {672, 0}},
      {"left", {0, 400}, {0, 144}},
      {"right", {1744, 400}, {1488, 144}},
      {"top-left corner", {0, 0}, {0, 0}},
      {"on the task bar's edge", {800, 896}, {672, 640}},
      {"middle, never pushed", {800, 400}, {672, 144}},
      {"top at scale 2", {1600, 0}, {1344, 0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // The scaled monitor is not taken away again inside the loop, so a row at scale 1 must not
    // follow a row at scale 2.
    if (c.scale == 2) w.shell().monitor_list = {{"hi", {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}};
    // The height comes to 144, the same as the width less 32 that size_to sends, so returning to
    // the small width restores the exact starting size.
    w.place("pet", c.at.x, c.at.y, small, small * 144 / 176);
    auto size_to = [&](double width) {
      return w.call("set_pet_window_size", {{"width", width}, {"height", width - 32}}).has_value();
    };
    ASSERT_TRUE(size_to(big));
    EXPECT_EQ(pet_position().x, c.grown.x);
    EXPECT_EQ(pet_position().y, c.grown.y);
    // Feet taken from the pushed window would fail here: in the top row it covers y 0 to 400, and
    // shrinking from there would leave y at 400 - 144 = 256 instead of 0.
    ASSERT_TRUE(size_to(small));
    EXPECT_EQ(pet_position().x, c.at.x);
    EXPECT_EQ(pet_position().y, c.at.y);
    // The same way again in small steps, where the push sets in partway up and must end at the
    // matching step on the way down.
    for (double width : steps) ASSERT_TRUE(size_to(width));
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) ASSERT_TRUE(size_to(*it));
    EXPECT_EQ(pet_position().x, c.at.x) << "wheel steps";
    EXPECT_EQ(pet_position().y, c.at.y) << "wheel steps";
  }
  // Moved after the push, the pet stands where it was moved to.
  w.shell().monitor_list = {{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  w.place("pet", 800, 0, 176, 144);
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 432}, {"height", 400}}));
  // Only y differs from where the push left the window, (672, 0), and that is enough to make the
  // move count. The new feet are (672 + 216, 10 + 400) = (888, 410), so the small window lands at
  // (888 - 88, 410 - 144) = (800, 266).
  ASSERT_TRUE(w.call("move_pet_window_origin", {{"x", 672}, {"y", 10}}));
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 176}, {"height", 144}}));
  EXPECT_EQ(pet_position().x, 800);
  EXPECT_EQ(pet_position().y, 266);
}

TEST_F(PetWindow, drag_arguments_are_checked_though_unused) {
  // The error names the argument at fault. An anchor may be a list of exactly four numbers or an
  // object with named sides, and an extra key such as x is tolerated.
  EXPECT_NE(w.error_of("drag_pet_window", {{"screenY", 1}}).find("screenX"), std::string::npos);
  EXPECT_NE(w.error_of("end_pet_drag", {{"anchor", {1, 2, 3}}}).find("anchor"), std::string::npos);
  EXPECT_TRUE(w.call("end_pet_drag", {{"anchor", {{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}, {"x", 0}}}}));
}

TEST_F(PetWindow, while_hide_and_seek_owns_the_window_it_cannot_be_moved) {
  start_session();
  ASSERT_TRUE(w.call("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}}) ==
              std::unexpected(Json("hide-seek owns pet window")));
  struct Case {
    std::string command;
    Json args;
  };
  const std::vector<Case> refused = {
      {"set_pet_window_size", {{"width", 10}, {"height", 10}}},
      {"move_pet_window_origin", {{"x", 1}, {"y", 1}}},
      {"save_pet_position", Json::object()},
      {"reset_pet_position", Json::object()},
      {"drag_pet_window", {{"screenX", 0}, {"screenY", 0}}},
      {"end_pet_drag", {{"anchor", {0, 0, 1, 1}}}},
      {"set_cursor_passthrough", {{"enabled", false}}},
  };
  // Cleared so that the empty list below proves that no refused command reached a window before it
  // failed.
  w.shell().clear_operations();
  for (const auto& c : refused) EXPECT_EQ(w.error_of(c.command, c.args), "hide-seek owns pet window") << c.command;
  EXPECT_TRUE(w.shell().operations().empty());
  EXPECT_FALSE(w.saved_position());
  // These two only read, so they keep working while the game owns the window.
  EXPECT_TRUE(w.call("plan_startup_entrance"));
  EXPECT_TRUE(w.call("get_mouse_position"));
}

TEST_F(PetWindow, reset_clamps_into_the_primary_work_area_and_saves) {
  struct Case {
    Json args;
    PhysicalPoint at;
  };
  // In a 1920 x 1040 work area a 200 x 200 window can start at most at (1720, 840), which is where
  // larger values are held. If either coordinate is missing or null, the other is dropped too and
  // the window goes to (120, 120).
  const std::vector<Case> cases = {
      {{{"x", 5000}, {"y", 300}}, {1720, 300}},
      {{{"x", 400}, {"y", nullptr}}, {120, 120}},
      {{{"y", 400}}, {120, 120}},
      {{{"x", -50}, {"y", 5000}}, {0, 840}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(w.call("reset_pet_position", c.args)) << c.args;
    EXPECT_EQ(pet_position().x, c.at.x) << c.args;
    EXPECT_EQ(pet_position().y, c.at.y) << c.args;
  }
  // Saved after the limiting: the last row ended at (0, 840), which puts the feet at (100, 1040).
  EXPECT_EQ(Json::parse(*w.saved_position()), Json::parse(R"({"x": 100.0, "y": 1040.0})"));
  // The primary monitor decides, even with the pet on another one.
  w.shell().monitor_list.push_back({"second", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.0});
  w.place("pet", 2500, 100, 200, 200);
  // x = 3000 lies on the second monitor, where the pet is, yet it is limited to 1720 on the first.
  ASSERT_TRUE(w.call("reset_pet_position", {{"x", 3000}, {"y", 100}}));
  EXPECT_EQ(pet_position().x, 1720);
}

TEST_F(PetWindow, entrance_plan_uses_a_readable_saved_position_and_else_the_default_spot) {
  w.place("pet", 0, 0, 200, 220);
  struct Case {
    std::optional<std::string> saved;
    double end_x, end_y;
  };
  // Saved values are feet, as an object or a pair: for the 200 x 220 window, (1000, 500) gives
  // 1000 - 100 = 900 and 500 - 220 = 280. Anything unreadable gives the same spot as no value. The
  // row without a value has to come first, since nothing in the loop removes a stored one.
  const std::vector<Case> cases = {
      {std::nullopt, 72, 772}, {R"({"x": 1000, "y": 500})", 900, 280}, {"[640, 480]", 540, 260}, {"", 72, 772},
      {"{}", 72, 772},         {R"({"x": "left", "y": 1})", 72, 772},  {"not json", 72, 772},
  };
  for (const auto& c : cases) {
    if (c.saved) w.set_saved_position(*c.saved);
    auto plan = w.call("plan_startup_entrance");
    ASSERT_TRUE(plan) << (c.saved ? *c.saved : "none");
    EXPECT_EQ((*plan)["endX"], c.end_x) << (c.saved ? *c.saved : "none");
    EXPECT_EQ((*plan)["endY"], c.end_y);
    // The entrance starts with 200 - 144 = 56 pixels of the window in view, whatever the end
    // point.
    EXPECT_EQ((*plan)["startX"], -144.0);
    EXPECT_EQ(w.saved_position(), c.saved) << "the stored value is left alone";
  }
  EXPECT_NE(w.t.log_text().find("[native] pet-position-unreadable value={}"), std::string::npos);
  // An index beyond the list of monitors leaves no primary one, and the plan then fails rather
  // than picking another.
  w.shell().primary_index = 9;
  EXPECT_EQ(w.error_of("plan_startup_entrance"), "no primary monitor");
}

TEST_F(PetWindow, commands_need_a_calling_window) {
  // The last argument names the calling window, and an empty name stands for a call that comes
  // from none.
  EXPECT_EQ(w.error_of("save_pet_position", Json::object(), ""), "current webview is not a WebviewWindow");
}

TEST_F(PetWindow, an_open_bubble_follows_every_move_and_none_is_moved_when_closed) {
  w.shell().clear_operations();
  ASSERT_TRUE(w.call("move_pet_window_origin", {{"x", 300}, {"y", 300}}));
  ASSERT_TRUE(w.call("set_pet_window_size", {{"width", 220}, {"height", 220}}));
  // With the bubble closed, neither the move nor the resize may issue any operation that names it.
  for (const auto& op : w.shell().operations()) EXPECT_EQ(op.find("pet-bubble"), std::string::npos) << op;

  ASSERT_TRUE(w.call("show_pet_bubble", {{"anchor", {50, 60, 100, 100}}, {"message", {{"id", "m"}, {"text", "hi"}}}}));
  // Sent from the bubble's own window, which gives the bubble its size before its position is
  // compared.
  ASSERT_TRUE(w.call("fit_pet_bubble", {{"width", 200}, {"height", 80}}, "pet-bubble"));
  const auto placed = w.shell().window("pet-bubble")->position;
  ASSERT_TRUE(w.call("move_pet_window_origin", {{"x", 400}, {"y", 350}}));
  const auto moved = w.shell().window("pet-bubble")->position;
  // The pet went from (290, 280) to (400, 350).
  EXPECT_EQ(moved.x - placed.x, 110);
  EXPECT_EQ(moved.y - placed.y, 70);
  EXPECT_TRUE(w.shell().window("pet-bubble")->always_on_top);
}

// Where keeping its offset would take it off the work area, the bubble that follows the
// pet is placed again as a new line would be: below the sprite at the top, 6 px inside
// at the sides. Sprite (50, 60, 100 x 100) of a 200 x 200 pet, bubble 200 x 80.
TEST_F(PetWindow, a_following_bubble_stays_on_the_work_area) {
  // In the middle the sprite's top is at 350 + 60 = 410, so the bubble's is at 410 - 80 - 2 = 328.
  // At the top there is no room above, so it goes below: 0 + 160 + 2 = 162. At the right it is
  // held at 1920 - 200 - 6 = 1714.
  struct Case {
    const char* name;
    PhysicalPoint pet;
    PhysicalPoint bubble;
  } cases[] = {
      {"in the middle: 2 px above the sprite", {400, 350}, {400, 328}},
      {"at the top: 2 px below the sprite", {400, 0}, {400, 162}},
      {"at the right: 6 px inside", {1800, 350}, {1714, 328}},
      {"at the left, partly off: 6 px inside", {-80, 350}, {6, 328}},
      {"top left corner", {-80, -40}, {6, 122}},
  };
  ASSERT_TRUE(w.call("show_pet_bubble", {{"anchor", {50, 60, 100, 100}}, {"message", {{"id", "m"}, {"text", "hi"}}}}));
  ASSERT_TRUE(w.call("fit_pet_bubble", {{"width", 200}, {"height", 80}}, "pet-bubble"));
  // The bubble stays open across the rows, so each move begins from wherever the previous one had
  // to put it.
  for (const auto& c : cases) {
    ASSERT_TRUE(w.call("move_pet_window_origin", {{"x", c.pet.x}, {"y", c.pet.y}})) << c.name;
    const auto at = w.shell().window("pet-bubble")->position;
    EXPECT_EQ(std::pair(at.x, at.y), std::pair(c.bubble.x, c.bubble.y)) << c.name;
  }
}

// The companions give the pet window back what was last asked for, not a
// pass-through forced off.
TEST_F(PetWindow, fitting_or_hiding_the_bubble_restores_the_requested_passthrough) {
  // Both values are needed: a bubble that forced pass-through off would fail only for true, one
  // that forced it on only for false.
  for (bool requested : {true, false}) {
    ASSERT_TRUE(w.call("set_cursor_passthrough", {{"enabled", requested}}));
    ASSERT_TRUE(w.call("show_pet_bubble", {{"anchor", {0, 0, 100, 100}}, {"message", {{"id", "m"}, {"text", "hi"}}}}));
    ASSERT_TRUE(w.call("fit_pet_bubble", {{"width", 100}, {"height", 50}}));
    EXPECT_EQ(w.shell().window("pet")->ignore_cursor, requested);
    ASSERT_TRUE(w.call("hide_pet_bubble"));
    EXPECT_EQ(w.shell().window("pet")->ignore_cursor, requested);
  }
}

TEST_F(PetWindow, a_monitor_that_goes_away_does_not_take_the_pet_with_it) {
  w.shell().monitor_list.push_back({"second", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0});
  w.place("pet", 3000, 500, 200, 200);
  // Called directly first, with both monitors present, to show that it leaves a visible pet alone
  // before it is tied to monitor changes.
  keep_pet_on_screen(w.app());
  EXPECT_EQ(pet_position().x, 3000) << "on screen: left alone";
  w.shell().on_monitors_changed([&] { keep_pet_on_screen(w.app()); });
  w.shell().change_monitors({{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  // The pet goes to the nearest place in the remaining work area: x is held at 1920 - 200 = 1720,
  // while y = 500 already fits and is kept.
  EXPECT_EQ(pet_position().x, 1720);
  EXPECT_EQ(pet_position().y, 500);
  EXPECT_TRUE(w.saved_position());
  // A game stretched over the gone monitor ends first, then the pet is placed.
  w.shell().monitor_list.push_back({"second", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0});
  w.place("pet", 1920, 0, 1920, 1040);
  // The session holds the rectangle the pet had before the window was stretched. Ending the game
  // first brings back the 200 x 200 window at (3500, 900), which is then held at (1720, 840).
  // Placing first would have worked on the stretched window.
  window_state(w.app()).session = HideSeekSession{"s", {3500, 900, 200, 200}};
  w.shell().change_monitors({{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  EXPECT_FALSE(window_state(w.app()).session);
  EXPECT_EQ(pet_position().x, 1720);
  EXPECT_EQ(pet_position().y, 840);
  EXPECT_EQ(w.shell().window("pet")->width, 200);
}

}  // namespace
}  // namespace quillow::window::testing
