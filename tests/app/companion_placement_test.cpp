// The pet's companion windows (menu, speech bubble, scale panel) and a pinned screenshot
// stand where the program puts them: on a bare X server and under a window manager that
// frames its windows (openbox), with and without a compositing manager, at scale 1 and
// 2; the bubble goes along with the pet and stays on the screen.

#include "fixture_pet.h"
#include "running_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace quillow::testing {
namespace {

constexpr const char* kPet = "/pet";
constexpr const char* kPanel = "/pets";

struct Desktop {
  const char* name;
  bool window_manager;
  bool compositor;
};

// Logical pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : "error: " + r.error(); }

// A program on the run's display, waited for until it owns its selection.
std::expected<void, std::string> start_tool(RunningApp& run, const std::vector<std::string>& argv,
                                            const std::string& selection) {
  const auto log = run.home() / (argv[0] + ".log");
  auto tool = run.spawn_tool(argv, log);
  if (!tool) return std::unexpected(tool.error());
  run.keep(std::move(*tool));
  if (!eventually([&] { return run.selection_owned(selection); }, 10s))
    return std::unexpected(argv[0] + " did not take the screen");
  return {};
}

// Where the program puts each window beside the target (the pet's visible sprite), in a
// work area that is the whole screen: 6 px inside it, the menu 12 px right of the target
// (460 px left of it where there is no room), the bubble 2 px above it (below at the
// top), the scale panel 16 px below it (above at the bottom).
double kept_inside(double preferred, double start, double end, double extent) {
  return std::round(std::min(std::max(preferred, start + 6), end - extent - 6));
}
std::pair<double, double> menu_place(const Rect& t, const Rect& area, double w, double h) {
  double x = t.right() + 12;
  if (area.right() - 6 < x + 220) x = t.x - 460;
  return {kept_inside(x, area.x, area.right(), w), kept_inside(t.y + (t.height - h) / 2, area.y, area.bottom(), h)};
}
std::pair<double, double> bubble_place(const Rect& t, const Rect& area, double w, double h) {
  const double above = t.y - 2 - h;
  return {kept_inside(t.x + (t.width - w) / 2, area.x, area.right(), w),
          kept_inside(above >= area.y + 6 ? above : t.bottom() + 2, area.y, area.bottom(), h)};
}
std::pair<double, double> scale_place(const Rect& t, const Rect& area, double w, double h) {
  const double below = t.bottom() + 16;
  return {kept_inside(t.x + (t.width - w) / 2, area.x, area.right(), w),
          kept_inside(below + h <= area.bottom() - 6 ? below : t.y - 16 - h, area.y, area.bottom(), h)};
}

class CompanionPlacement : public ::testing::TestWithParam<std::tuple<Desktop, int>> {};

TEST_P(CompanionPlacement, each_companion_stands_where_the_program_puts_it_beside_the_pet) {
  const auto& [desktop, scale] = GetParam();
  AppOptions options{.tray_host = false, .own_display = true};
  if (scale != 1) options.environment["QT_SCALE_FACTOR"] = std::to_string(scale);
  options.on_display = [desktop](RunningApp& run) -> std::expected<void, std::string> {
    if (desktop.window_manager) {
      if (auto wm = start_tool(run, {"openbox", "--sm-disable"}, "WM_S"); !wm) return wm;
    }
    if (desktop.compositor) return start_tool(run, {"xcompmgr"}, "_NET_WM_CM_S");
    return {};
  };
  auto started = RunningApp::start_loaded(options, {kPet, kPanel, "/bubble", "/pet-menu", "/scale"});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  const auto ok = [&](const std::string& hash, const std::string& command, const Json& args = Json::object()) {
    auto r = app.invoke(hash, command, args);
    EXPECT_TRUE(r && (*r)["ok"] == true) << command << ": " << describe(r);
    return r && r->contains("value") ? (*r)["value"] : Json();
  };
  const auto titled = [&](const std::string& title) -> std::optional<RunningApp::XWindow> {
    for (const auto& w : app.visible_windows())
      if (app.window_title(w.id) == title) return w;
    return std::nullopt;
  };
  const auto windows = [&] {
    std::string out;
    for (const auto& v : app.visible_windows())
      out += " \"" + app.window_title(v.id).value_or("?") + "\" " + std::to_string(v.width) + "x" +
             std::to_string(v.height) + "+" + std::to_string(v.x) + "+" + std::to_string(v.y);
    return out;
  };

  // The anchors the pet's page sends with its menu and its lines, as they leave it.
  ASSERT_EQ(describe(app.evaluate(kPet, R"JS((() => {
    const transport = window.qt.webChannelTransport;
    const send = transport.send.bind(transport);
    window.__anchors = {};
    transport.send = (message) => {
      try {
        const call = JSON.parse(String(message)).args;
        if (Array.isArray(call) && (call[1] === 'show_pet_menu' || call[1] === 'show_pet_bubble'))
          window.__anchors[call[1]] = JSON.parse(call[2]).anchor;
      } catch (e) {}
      send(message);
    };
    return true;
  })())JS")),
            "true");
  const auto anchor = [&](const char* command) {
    auto r = app.evaluate(kPet, std::string("window.__anchors.") + command + " ?? null");
    return r ? *r : Json();
  };

  add_fixture_pet(app, QUILLOW_SOURCE_DIR);
  ok(kPanel, "patch_preferences",
     {{"patch", {{"activePetId", kFixturePetId}, {"petVisible", true}, {"locale", "en"}}}});
  ok(kPanel, "refresh_current_pet");
  auto size = pet_window_size(app);
  ASSERT_TRUE(size);
  const int screen_w = 1920 / scale, screen_h = 1080 / scale;  // logical
  const Rect area{0, 0, double(screen_w), double(screen_h)};
  // The pet itself at its default spot: 72 px from the left, its bottom 48 px above the screen's.
  std::optional<RunningApp::XWindow> pet;
  ASSERT_TRUE(eventually(
      [&] {
        return (pet = titled("Quillow")) && pet->x == 72 * scale && pet->y == (screen_h - size->second - 48) * scale;
      },
      30s))
      << "the pet is not at its spot; windows:" << windows();
  ASSERT_TRUE(app.wait_for_log("[native] reveal-show-ok is_visible=true", 5s));
  Rect pet_rect{double(pet->x) / scale, double(pet->y) / scale, double(pet->width) / scale,
                double(pet->height) / scale};
  const auto target = [&](const Json& a) {
    if (!a.is_object() || a["width"].get<double>() <= 0 || a["height"].get<double>() <= 0) return pet_rect;
    return Rect{pet_rect.x + a["left"].get<double>(), pet_rect.y + a["top"].get<double>(), a["width"].get<double>(),
                a["height"].get<double>()};
  };

  // Waits until the window shows where `place` puts it (given the window's size, which
  // the program set too), and prints the row of the placement table.
  using Place = std::function<std::pair<double, double>(double width, double height)>;
  const auto stands_where_placed = [&](const std::string& step, const char* title, const Place& place) {
    std::optional<RunningApp::XWindow> w;
    std::pair<double, double> want;
    const bool placed = eventually(
        [&] {
          if (!(w = titled(title))) return false;
          want = place(double(w->width) / scale, double(w->height) / scale);
          return std::abs(w->x - want.first * scale) <= scale && std::abs(w->y - want.second * scale) <= scale;
        },
        5s);
    const auto at = [](double x, double y) { return std::to_string(int(x)) + "," + std::to_string(int(y)); };
    std::printf("| %s | %d | %s | %s | %s |\n", desktop.name, scale, step.c_str(),
                w ? at(w->x, w->y).c_str() : "not shown", at(want.first * scale, want.second * scale).c_str());
    EXPECT_TRUE(placed) << step << (w ? " at " + at(w->x, w->y) : std::string(" not shown")) << ", placed at "
                        << at(want.first * scale, want.second * scale) << " (physical pixels); windows:" << windows();
  };
  using Placer = std::pair<double, double> (*)(const Rect&, const Rect&, double, double);
  const auto beside = [&](Placer of, const char* anchor_of) -> Place {
    return [&, of, anchor_of](double w, double h) { return of(target(anchor(anchor_of)), area, w, h); };
  };
  const auto click_pet = [&](const char* button) {
    const int cx = pet->x + pet->width / 2, cy = pet->y + pet->height * 2 / 3;
    app.run_xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
    std::this_thread::sleep_for(1200ms);  // the pass-through poll notices the cursor on the pet
    app.run_xdotool({"click", button});
  };
  const auto says = [&](const char* line) {
    return eventually(
        [&] {
          return app.evaluate("/bubble", "document.querySelector('.speech-text')?.textContent ?? null", 2s) ==
                 Json(line);
        },
        10s);
  };
  constexpr const char* kClickLine = "Click received\u2014I\u2019m here.";
  // A right click: the menu beside the pet; then the scale panel, from the menu's anchor.
  const auto menu_then_scale_panel = [&](const std::string& where) {
    click_pet("3");
    stands_where_placed("menu" + where, "Quillow Menu", beside(menu_place, "show_pet_menu"));
    ok(kPet, "show_scale_panel");
    stands_where_placed("scale panel" + where, "Quillow Scale", beside(scale_place, "show_pet_menu"));
    ok(kPet, "hide_scale_panel");
  };

  // At the default spot, near the bottom left: the bubble above the pet, the menu on
  // its right, the scale panel above it (no room below).
  click_pet("1");
  ASSERT_TRUE(says(kClickLine));
  stands_where_placed("bubble", "Quillow Bubble", beside(bubble_place, "show_pet_bubble"));
  menu_then_scale_panel("");

  // The pet moved near the top right corner while it speaks: the bubble goes along, and
  // stands where a line said there would, below the pet for want of room above it.
  // (A click says a line once in 30 s: the lines from here on are the page's own calls.)
  const auto say = [&](const char* id) {
    const Json sprite = {{"left", 24}, {"top", 16}, {"width", pet_rect.width - 48}, {"height", pet_rect.height - 16}};
    ok(kPet, "show_pet_bubble", {{"anchor", sprite}, {"message", {{"id", id}, {"text", "Over here!"}}}});
    ASSERT_TRUE(says("Over here!"));
  };
  say("first");
  stands_where_placed("bubble, a line of the page", "Quillow Bubble", beside(bubble_place, "show_pet_bubble"));
  const Rect moved{double(screen_w) - pet_rect.width - 40, 30, pet_rect.width, pet_rect.height};
  ok(kPet, "move_pet_window_origin", {{"x", moved.x}, {"y", moved.y}});
  ASSERT_TRUE(eventually([&] { return (pet = titled("Quillow")) && pet->x == moved.x * scale; }, 5s))
      << "the pet did not move; windows:" << windows();
  pet_rect = moved;
  stands_where_placed("bubble, following the pet", "Quillow Bubble", beside(bubble_place, "show_pet_bubble"));

  // There: the next line below the pet, the menu on its left, the scale panel below it.
  ok(kPet, "hide_pet_bubble");
  say("second");
  stands_where_placed("bubble, top right", "Quillow Bubble", beside(bubble_place, "show_pet_bubble"));
  menu_then_scale_panel(", top right");

  // A pinned screenshot lies on its selection (capture pixels: physical).
  ok("/pet-menu", "start_screenshot");
  ASSERT_TRUE(eventually(
      [&] {
        // By title: at scale 2 the control panel is fitted to the whole screen as well.
        auto editor = titled("Quillow screenshot");
        return editor && editor->width == 1920 && editor->height == 1080 && editor->x == 0 && editor->y == 0;
      },
      20s))
      << "no editor; windows:" << windows();
  const Json pin = app.evaluate("/screenshot", R"JS((() => {
    const c = document.createElement('canvas');
    c.width = 400; c.height = 300;
    c.getContext('2d').fillRect(0, 0, 400, 300);
    return window.__QUILLOW_IPC__.invoke('finish_screenshot', { input: { action: 'pin',
      imageDataUrl: c.toDataURL('image/png'), selection: { x: 300, y: 200, width: 400, height: 300 } } })
      .then(() => true, (e) => String(e));
  })())JS")
                       .value_or(Json("no answer"));
  ASSERT_EQ(pin, Json(true));
  stands_where_placed("pinned screenshot", "Pinned screenshot", [&](double, double) {
    return std::pair{300.0 / scale, 200.0 / scale};
  });
}

INSTANTIATE_TEST_SUITE_P(Desktops, CompanionPlacement,
                         ::testing::Combine(::testing::Values(Desktop{"bare X", false, false},
                                                              Desktop{"openbox", true, false},
                                                              Desktop{"openbox, xcompmgr", true, true}),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                           const Desktop& d = std::get<0>(info.param);
                           return std::string(d.window_manager ? "openbox" : "bare") +
                                  (d.compositor ? "_composited" : "") + "_scale_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace quillow::testing
