// Window shapes on an X server of the test's own, the window inside frames as window
// managers that reparent make them: a frame of the window's own size takes every cut
// of the window at once, a frame with room for decorations is left alone.

#include <platform/window_input.h>
#include <support/x_server.h>

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace quillow::platform {
namespace {

using testing::XServer;

constexpr std::uint16_t kWidth = 100, kHeight = 80;

// An ancestor of the window: its size and where its child lies in it.
struct Ancestor {
  std::int16_t child_x = 0, child_y = 0;
  std::uint16_t width = kWidth, height = kHeight;
};

class WindowShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = XServer::start();
    ASSERT_TRUE(started) << "Xvfb did not start";
    server_.emplace(std::move(*started));
    c_ = xcb_connect(server_->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }

  // Of the parent's depth, or of `visual`'s (32 bits) with a colormap of its own.
  xcb_window_t create(xcb_window_t parent, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                      xcb_visualid_t visual = XCB_NONE) {
    const xcb_window_t id = xcb_generate_id(c_);
    if (visual == XCB_NONE) {
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
    } else {
      const xcb_colormap_t colormap = xcb_generate_id(c_);
      xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, root_, visual);
      const std::uint32_t values[] = {0, 0, colormap};  // back pixel, border pixel, colormap
      xcb_create_window(c_, 32, id, parent, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    }
    xcb_map_window(c_, id);
    return id;
  }

  xcb_visualid_t visual_of_depth(std::uint8_t depth) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
      if (d.data->depth == depth && xcb_depth_visuals_length(d.data) > 0) return xcb_depth_visuals(d.data)[0].visual_id;
    return XCB_NONE;
  }

  // The ancestors, nearest first, and the window inside the nearest.
  std::pair<std::vector<xcb_window_t>, xcb_window_t> nest(const std::vector<Ancestor>& ancestors,
                                                          xcb_visualid_t visual = XCB_NONE) {
    std::vector<xcb_window_t> made(ancestors.size());
    xcb_window_t parent = root_;
    std::int16_t x = 10, y = 10;
    for (std::size_t i = ancestors.size(); i-- > 0;) {
      made[i] = parent = create(parent, x, y, ancestors[i].width, ancestors[i].height);
      x = ancestors[i].child_x, y = ancestors[i].child_y;
    }
    return {made, create(parent, x, y, kWidth, kHeight, visual)};
  }

  // One pixel of what the window shows, as the server holds it.
  std::uint32_t pixel_of(xcb_window_t w, std::int16_t x, std::int16_t y) {
    auto* image = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
    std::uint32_t pixel = 0;
    if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&pixel, xcb_get_image_data(image), 4);
    std::free(image);
    return pixel;
  }

  // The window's bounding shape as "x,y wxh" rectangles; "unshaped" without one.
  std::string shape_of(xcb_window_t w) {
    auto* extents = xcb_shape_query_extents_reply(c_, xcb_shape_query_extents(c_, w), nullptr);
    const bool shaped = extents && extents->bounding_shaped;
    std::free(extents);
    if (!shaped) return "unshaped";
    return rectangles_of(w, XCB_SHAPE_SK_BOUNDING);
  }
  // Where the window takes input: "" nowhere, its whole rectangle without an input shape.
  std::string input_of(xcb_window_t w) { return rectangles_of(w, XCB_SHAPE_SK_INPUT); }
  std::string rectangles_of(xcb_window_t w, xcb_shape_kind_t kind) {
    auto* rects = xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, w, kind), nullptr);
    if (!rects) return "no answer";
    std::string out;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(rects);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(rects); ++i)
      out += std::to_string(r[i].x) + "," + std::to_string(r[i].y) + " " + std::to_string(r[i].width) + "x" +
             std::to_string(r[i].height) + ";";
    std::free(rects);
    return out;
  }

  NativeWindow native(xcb_window_t w) { return {c_, w}; }

  // Waits until the server has done every request sent, then takes the events that came.
  std::vector<xcb_generic_event_t*> sync_and_take_events() {
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    std::vector<xcb_generic_event_t*> events;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) events.push_back(e);
    return events;
  }
  static void free_all(std::vector<xcb_generic_event_t*>& events) {
    for (auto* e : events) std::free(e);
    events.clear();
  }

  std::optional<XServer> server_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

struct Layout {
  const char* name;
  std::vector<Ancestor> ancestors;  // nearest first
  std::vector<bool> follow;         // which of them take the window's cut and pass-through
};

std::vector<Layout> frame_layouts() {
  const Ancestor own_size, decorated{4, 20, kWidth + 8, kHeight + 24}, beside{10, 0, kWidth, kHeight};
  return {
      {"no frame", {}, {}},
      {"a frame of its size", {own_size}, {true}},
      {"two frames of its size", {own_size, own_size}, {true, true}},
      {"a frame with decorations", {decorated}, {false}},
      {"a frame of its size inside one with decorations", {own_size, decorated}, {true, false}},
      {"a frame of its size holding it off its corner", {beside}, {false}},
  };
}

TEST_F(WindowShapes, frames_of_the_windows_size_take_each_cut_and_larger_frames_are_left_alone) {
  const std::vector<std::optional<std::vector<WindowArea>>> cuts = {
      std::vector<WindowArea>{{10, 5, 30, 20}, {50, 40, 40, 30}},  // two parts
      std::vector<WindowArea>{{0, 0, 60, 80}},                     // grown here, shrunk there
      std::vector<WindowArea>{},                                   // nothing shown
      std::nullopt,                                                // whole again
  };
  for (const auto& c : frame_layouts()) {
    SCOPED_TRACE(c.name);
    const auto [ancestors, window] = nest(c.ancestors);
    for (std::size_t step = 0; step < cuts.size(); ++step) {
      SCOPED_TRACE("cut " + std::to_string(step));
      auto shaped = set_visible_shape(native(window), cuts[step]);
      ASSERT_TRUE(shaped) << shaped.error();
      const std::string own = shape_of(window);
      EXPECT_EQ(own == "unshaped", !cuts[step].has_value()) << own;
      for (std::size_t i = 0; i < ancestors.size(); ++i)
        EXPECT_EQ(shape_of(ancestors[i]), c.follow[i] ? own : "unshaped") << "ancestor " << i;
    }
  }
}

// Clicks the window lets through would otherwise land on its frame.
TEST_F(WindowShapes, frames_of_the_windows_size_let_clicks_through_with_the_window) {
  const std::string whole = "0,0 " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ";";
  for (const auto& c : frame_layouts()) {
    SCOPED_TRACE(c.name);
    const auto [ancestors, window] = nest(c.ancestors);
    for (const bool through : {true, false, true}) {
      SCOPED_TRACE(through ? "pass-through" : "input");
      auto set = set_input_passthrough(native(window), through);
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(input_of(window), through ? "" : whole);
      for (std::size_t i = 0; i < ancestors.size(); ++i)
        if (c.follow[i]) EXPECT_EQ(input_of(ancestors[i]), through ? "" : whole) << "ancestor " << i;
        else EXPECT_NE(input_of(ancestors[i]), "") << "ancestor " << i;
    }
  }
}

// The same cuts with the newly shown pixels painted from a picture: the frames follow as
// with a plain cut, and a window of 32 bits shows the picture where the cut uncovers it.
TEST_F(WindowShapes, painted_cuts_reach_the_frames_and_show_the_picture) {
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 0x40, pixels[i + 1] = 0x80, pixels[i + 3] = 0xff;
  const std::vector<WindowArea> all = {{0, 0, kWidth, kHeight}}, all_but_a_row = {{0, 0, kWidth, kHeight - 1}};
  const WindowPicture fitting{pixels.data(), std::size_t(kWidth) * 4, kWidth, kHeight, all};
  const WindowPicture smaller{pixels.data(), std::size_t(kWidth) * 4, kWidth, kHeight - 1, all_but_a_row};
  const std::vector<std::vector<WindowArea>> cuts = {{{10, 5, 30, 20}}, {{0, 0, 60, 80}}, {}};
  const xcb_visualid_t argb = visual_of_depth(32);
  ASSERT_NE(argb, XCB_NONE) << "the server has no visual of 32 bits";
  struct Case {
    const char* name;
    std::uint8_t depth;
    const WindowPicture& picture;
    bool shows_picture;
  };
  for (const Case& k :
       {Case{"32 bits, a picture of its size", 32, fitting, true},
        Case{"32 bits, a picture of another size", 32, smaller, false}, Case{"24 bits", 24, fitting, false}}) {
    for (const auto& c : frame_layouts()) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.name);
      const auto [ancestors, window] = nest(c.ancestors, k.depth == 32 ? argb : XCB_NONE);
      auto layout = window_layout(native(window));
      ASSERT_TRUE(layout) << layout.error();
      PendingCuts pending;
      for (std::size_t step = 0; step < cuts.size(); ++step) {
        SCOPED_TRACE("cut " + std::to_string(step));
        set_visible_shape_painted(native(window), *layout, cuts[step], k.picture, pending);
        auto events = sync_and_take_events();
        free_all(events);
        const auto errors = read_cut_errors(native(window), pending);
        ASSERT_FALSE(errors.stale || errors.error) << errors.error.value_or("a request failed");
        const std::string own = shape_of(window);
        for (std::size_t i = 0; i < ancestors.size(); ++i)
          EXPECT_EQ(shape_of(ancestors[i]), c.follow[i] ? own : "unshaped") << "ancestor " << i;
        if (step == 1) {
          EXPECT_EQ(pixel_of(window, 50, 60) == 0xff008040u, k.shows_picture);
        }
      }
    }
  }
}

// A window manager that starts while the window is up puts it into a frame later: the
// window's next cut reaches that frame.
TEST_F(WindowShapes, a_window_put_into_a_frame_after_a_cut_has_its_next_cut_on_the_frame) {
  const xcb_window_t window = create(root_, 10, 10, kWidth, kHeight);
  const std::vector<WindowArea> first = {{0, 0, 50, 50}}, next = {{20, 10, 50, 50}};
  ASSERT_TRUE(set_visible_shape(native(window), first));
  const xcb_window_t frame = create(root_, 10, 10, kWidth, kHeight);
  xcb_reparent_window(c_, window, frame, 0, 0);
  EXPECT_EQ(shape_of(frame), "unshaped");
  ASSERT_TRUE(set_visible_shape(native(window), next));
  EXPECT_EQ(shape_of(frame), shape_of(window));
  EXPECT_EQ(shape_of(frame), "20,10 50x50;");
}

// A frame made while the window is cut and lets clicks through gets both as the window
// hears of its reparent, before the window changes either again.
TEST_F(WindowShapes, a_new_frame_takes_the_windows_cut_and_pass_through_when_the_window_hears_of_it) {
  const xcb_window_t window = create(root_, 10, 10, kWidth, kHeight);
  const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &structure);
  ASSERT_TRUE(set_visible_shape(native(window), std::vector<WindowArea>{{5, 5, 40, 30}}));
  ASSERT_TRUE(set_input_passthrough(native(window), true));
  const xcb_window_t frame = create(root_, 10, 10, kWidth, kHeight);
  xcb_reparent_window(c_, window, frame, 0, 0);
  xcb_flush(c_);
  std::uint64_t reparented = 0;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
    reparented = reparented_window(event);
    const bool other = (event->response_type & 0x7f) != XCB_REPARENT_NOTIFY;
    std::free(event);
    if (!other) break;
  }
  EXPECT_EQ(reparented, window);
  EXPECT_EQ(shape_of(frame), "unshaped");
  auto followed = follow_into_frames(native(window));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(shape_of(frame), "5,5 40x30;");
  EXPECT_EQ(input_of(frame), "");
}

// A layout kept between cuts goes out of date when one of its windows changes in a way
// that changes which frames take the window's cut, and stays for everything else.
TEST_F(WindowShapes, a_kept_layout_goes_out_of_date_with_a_change_to_the_frames_but_not_with_a_move) {
  const Ancestor own_size, decorated{4, 20, kWidth + 8, kHeight + 24};
  struct Case {
    const char* name;
    std::vector<Ancestor> ancestors;
    std::function<void(xcb_window_t window, const std::vector<xcb_window_t>& ancestors)> change;
    bool out_of_date;
  };
  const auto configure = [this](xcb_window_t w, std::uint16_t mask, std::vector<std::uint32_t> values) {
    xcb_configure_window(c_, w, mask, values.data());
  };
  const std::uint16_t place = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
  const std::uint16_t size = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
  const std::vector<Case> cases = {
      {"a window moved on the desktop",
       {},
       [&](auto w, auto&) {
         configure(w, place, {300, 200});
       },
       false},
      {"its frame moved on the desktop",
       {own_size},
       [&](auto, auto& a) {
         configure(a[0], place, {300, 200});
       },
       false},
      {"its frame lowered on the desktop",
       {own_size},
       [&](auto, auto& a) { configure(a[0], XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_BELOW}); },
       false},
      {"a window manager's word of a move",
       {own_size},
       [&](auto w, auto&) {
         xcb_configure_notify_event_t e{};
         e.response_type = XCB_CONFIGURE_NOTIFY;
         e.event = e.window = w;
         e.x = 300, e.y = 200, e.width = kWidth + 50, e.height = kHeight;
         xcb_send_event(c_, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
       },
       false},
      {"a window resized",
       {},
       [&](auto w, auto&) {
         configure(w, size, {kWidth + 10, kHeight});
       },
       true},
      {"a window moved in its frame",
       {own_size},
       [&](auto w, auto&) {
         configure(w, place, {0, 4});
       },
       true},
      {"its frame given room for decorations",
       {own_size},
       [&](auto, auto& a) {
         configure(a[0], size, {kWidth + 8, kHeight + 24});
       },
       true},
      {"a decorated frame made of its size",
       {decorated},
       [&](auto w, auto& a) {
         configure(a[0], size, {kWidth, kHeight});
         configure(w, place, {0, 0});
       },
       true},
      {"a window put into a frame",
       {},
       [&](auto w, auto&) { xcb_reparent_window(c_, w, create(root_, 10, 10, kWidth, kHeight), 0, 0); },
       true},
      {"its frame put into another",
       {own_size, own_size},
       [&](auto, auto& a) { xcb_reparent_window(c_, a[0], create(root_, 10, 10, kWidth, kHeight), 0, 0); },
       true},
      {"its frame destroyed, the window taken out first",
       {own_size},
       [&](auto w, auto& a) {
         xcb_reparent_window(c_, w, root_, 10, 10);
         xcb_destroy_window(c_, a[0]);
       },
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto [ancestors, window] = nest(k.ancestors);
    // As Qt does for its windows.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &structure);
    auto layout = window_layout(native(window));
    ASSERT_TRUE(layout) << layout.error();
    auto events = sync_and_take_events();
    free_all(events);
    k.change(window, ancestors);
    events = sync_and_take_events();
    EXPECT_FALSE(events.empty());
    EXPECT_EQ(std::ranges::any_of(events, [&](auto* e) { return changes_window_layout(*layout, e); }), k.out_of_date);
    free_all(events);
  }
}

// Cuts sent without waiting reach the window and its frames as before; their errors come
// later, and a frame gone since the layout was asked tells that the layout is out of date.
TEST_F(WindowShapes, painted_cuts_sent_without_waiting_tell_of_a_frame_gone_later) {
  const xcb_visualid_t argb = visual_of_depth(32);
  ASSERT_NE(argb, XCB_NONE) << "the server has no visual of 32 bits";
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 0x40, pixels[i + 1] = 0x80, pixels[i + 3] = 0xff;
  const std::vector<WindowArea> all = {{0, 0, kWidth, kHeight}};
  const WindowPicture picture{pixels.data(), std::size_t(kWidth) * 4, kWidth, kHeight, all};
  const auto [ancestors, window] = nest({Ancestor{}}, argb);
  auto layout = window_layout(native(window));
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->frames.size(), 1u);
  PendingCuts pending;
  set_visible_shape_painted(native(window), *layout, {{10, 5, 30, 20}}, picture, pending);
  set_visible_shape_painted(native(window), *layout, {{0, 0, 60, 80}}, picture, pending);
  auto events = sync_and_take_events();
  free_all(events);
  EXPECT_EQ(shape_of(window), "0,0 60x80;");
  EXPECT_EQ(shape_of(ancestors[0]), shape_of(window));
  EXPECT_EQ(pixel_of(window, 50, 60), 0xff008040u);
  auto errors = read_cut_errors(native(window), pending);
  EXPECT_FALSE(errors.stale);
  EXPECT_FALSE(errors.error) << *errors.error;
  EXPECT_TRUE(pending.window.empty() && pending.frames.empty());

  xcb_reparent_window(c_, window, root_, 10, 10);
  xcb_destroy_window(c_, ancestors[0]);
  set_visible_shape_painted(native(window), *layout, {{5, 5, 20, 20}}, picture, pending);
  events = sync_and_take_events();
  free_all(events);
  errors = read_cut_errors(native(window), pending);
  EXPECT_TRUE(errors.stale);
  EXPECT_FALSE(errors.error) << *errors.error;
  EXPECT_EQ(shape_of(window), "5,5 20x20;");
  EXPECT_TRUE(pending.window.empty() && pending.frames.empty());
}

// What a painted cut newly shows, the server paints from the picture: the exposures that
// cut causes are told apart from those of anything else.
TEST_F(WindowShapes, the_exposures_a_painted_cut_causes_are_told_apart) {
  const xcb_visualid_t argb = visual_of_depth(32);
  ASSERT_NE(argb, XCB_NONE) << "the server has no visual of 32 bits";
  std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4, 0xff);
  const auto [ancestors, window] = nest({}, argb);
  const std::uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
  xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &exposure);
  ASSERT_TRUE(set_visible_shape(native(window), std::vector<WindowArea>{}));
  auto events = sync_and_take_events();
  free_all(events);
  auto layout = window_layout(native(window));
  ASSERT_TRUE(layout) << layout.error();
  PendingCuts pending;
  // How many exposures came since the last look, and how many of them were of this kind.
  const auto exposures = [&](CutExposure kind) {
    auto events = sync_and_take_events();
    std::pair<int, int> seen;
    for (auto* e : events)
      if ((e->response_type & 0x7f) == XCB_EXPOSE) ++seen.first, seen.second += cut_exposure(pending, e) == kind;
    free_all(events);
    return seen;
  };
  // The cut grows within the pixels painted from the picture.
  const std::vector<WindowArea> fresh = {{10, 5, 30, 20}, {50, 25, 40, 20}};
  const WindowPicture rows{pixels.data(), std::size_t(kWidth) * 4, kWidth, kHeight, fresh};
  set_visible_shape_painted(native(window), *layout, {{10, 5, 30, 20}, {50, 25, 40, 20}}, rows, pending);
  auto [count, painted] = exposures(CutExposure::painted);
  EXPECT_GT(count, 0) << "the cut exposed nothing";
  EXPECT_EQ(painted, count);
  // Asked to paint a part again later, for another reason: the window paints that itself.
  xcb_clear_area(c_, 1, window, 10, 5, 30, 20);
  auto [later, other] = exposures(CutExposure::other);
  EXPECT_GT(later, 0) << "nothing exposed the window";
  EXPECT_EQ(other, later);
  // A cut that grows beyond the pixels it painted from.
  set_visible_shape_painted(native(window), *layout, {{10, 5, 30, 20}, {50, 25, 40, 20}, {0, 60, 40, 10}}, rows,
                            pending);
  auto [beyond, unpainted] = exposures(CutExposure::other);
  EXPECT_GT(beyond, 0) << "the cut exposed nothing";
  EXPECT_EQ(unpainted, beyond);
  // One that grows beside them, within their rows: what the kept picture holds there is
  // an older frame's.
  set_visible_shape_painted(native(window), *layout,
                            {{10, 5, 30, 20}, {50, 25, 40, 20}, {0, 60, 40, 10}, {60, 5, 20, 10}}, rows, pending);
  auto [beside, stale] = exposures(CutExposure::other);
  EXPECT_GT(beside, 0) << "the cut exposed nothing";
  EXPECT_EQ(stale, beside);
}

// A window's painted cuts keep what they paint from between cuts and put into it only
// what each newly shows, from its own frame's picture; a window of another size has it
// made again, or the pixels beyond the old size would show what it held.
TEST_F(WindowShapes, painted_cuts_show_each_frames_own_pixels_also_after_a_resize) {
  const xcb_visualid_t argb = visual_of_depth(32);
  ASSERT_NE(argb, XCB_NONE) << "the server has no visual of 32 bits";
  const auto [ancestors, window] = nest({}, argb);
  ASSERT_TRUE(set_visible_shape(native(window), std::vector<WindowArea>{}));
  // A picture of one colour (premultiplied ARGB, opaque).
  const auto picture_of = [](std::uint16_t width, std::uint16_t height, std::uint32_t colour) {
    return std::vector<std::uint32_t>(std::size_t(width) * height, colour);
  };
  struct Step {
    const char* name;
    std::uint16_t width, height;
    std::uint32_t colour;
    std::vector<WindowArea> cut, fresh;
    std::vector<std::pair<std::int16_t, std::int16_t>> shows;  // pixels of the colour after the cut
  };
  const std::vector<Step> steps = {
      {"a first cut", kWidth, kHeight, 0xffff0000u, {{0, 0, 50, 40}}, {{0, 0, 50, 40}}, {{10, 10}, {49, 39}}},
      {"a grown cut of the next frame",
       kWidth,
       kHeight,
       0xff00ff00u,
       {{0, 0, 100, 40}},
       {{50, 0, 50, 40}},
       {{75, 10}, {99, 39}}},
      {"a smaller one of another", kWidth, kHeight, 0xff0000ffu, {{0, 0, 20, 20}}, {}, {}},
      {"the window's old size again",
       kWidth,
       kHeight,
       0xffffff00u,
       {{0, 0, 100, 80}},
       {{20, 0, 80, 20}, {0, 20, 100, 60}},
       {{50, 10}, {10, 70}}},
      {"a larger window",
       160,
       120,
       0xff00ffffu,
       {{0, 0, 160, 120}},
       {{100, 0, 60, 80}, {0, 80, 160, 40}},
       {{130, 10}, {130, 100}, {10, 110}}},
  };
  std::optional<WindowLayout> layout;
  PendingCuts pending;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!layout || layout->width != step.width) {
      const std::uint32_t size[] = {step.width, step.height};
      xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
      auto events = sync_and_take_events();
      free_all(events);
      auto asked = window_layout(native(window));
      ASSERT_TRUE(asked) << asked.error();
      layout = std::move(*asked);
    }
    const auto pixels = picture_of(step.width, step.height, step.colour);
    const WindowPicture picture{reinterpret_cast<const std::uint8_t*>(pixels.data()), std::size_t(step.width) * 4,
                                step.width, step.height, step.fresh};
    set_visible_shape_painted(native(window), *layout, step.cut, picture, pending);
    auto events = sync_and_take_events();
    free_all(events);
    const auto errors = read_cut_errors(native(window), pending);
    ASSERT_FALSE(errors.stale || errors.error) << errors.error.value_or("a request failed");
    for (const auto& [x, y] : step.shows) EXPECT_EQ(pixel_of(window, x, y), step.colour) << x << "," << y;
  }
  release_cut_canvas(native(window), pending);
  EXPECT_FALSE(pending.canvas);
}

}  // namespace
}  // namespace quillow::platform
