// The pet view in the real shell: a fixture pet with its clip folders comes onto the
// desktop through its entrance at the default spot, plays its idle clip, answers a
// click with a line in the speech bubble and types along with the keyboard; the
// pointer's moves reach it only while a button is held.

#include "fixture_pet.h"
#include "running_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <poll.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPetId = kFixturePetId;
constexpr const char* kPet = "/pet";
constexpr const char* kPanel = "/pets";
constexpr const char* kBubble = "/bubble";

// Colours of the fixture drawings (web/scripts/make-fixture-clips.mjs).
const Json kSitColour = kFixtureSitColour;
const Json kTypingColour = Json::array({25, 130, 196});

// The largest memory the process shares with the X server (a window's backing store, as
// a segment the server made or one of System V), in bytes.
unsigned long largest_x_shared_memory(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  unsigned long largest = 0;
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    if ((line.find("/memfd:xorg") != std::string::npos || line.find("/SYSV") != std::string::npos) &&
        std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2)
      largest = std::max(largest, end - start);
  }
  return largest;
}

// Looks at the first window of a wanted size to map, from a connection of its own: from the
// moment the server reports the map (before it runs any later request of ours) it takes
// pictures of the window's place on the screen until one shows it `drawn`, `most` at
// most, and checks each with `wrong` (what is wrong with it, or nothing).
class FirstSight {
 public:
  struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    std::string describe(int x, int y) const {
      std::ostringstream out;
      out << x << "," << y << " is " << std::hex << at(x, y);
      return out.str();
    }
  };
  struct Sight {
    int pictures = 0;
    bool drawn = false;
    std::string wrong;  // of the first wrong picture
  };
  using Check = std::function<std::string(const Picture&)>;

  FirstSight(const std::string& display, std::function<bool(int width, int height)> wanted,
             std::function<bool(const Picture&)> drawn, Check wrong, int most)
      : wanted_(std::move(wanted)),
        drawn_(std::move(drawn)),
        wrong_(std::move(wrong)),
        most_(most),
        dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    thread_ = std::thread([this] { watch(); });
  }
  ~FirstSight() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool watching() const { return dpy_ != nullptr; }
  std::optional<Sight> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void watch() {
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    while (!stop_) {
      if (!XPending(dpy_)) {
        (void)poll(&fd, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(dpy_, &event);
      XWindowAttributes a;
      if (event.type != MapNotify || !XGetWindowAttributes(dpy_, event.xmap.window, &a) || !wanted_(a.width, a.height))
        continue;
      // Only a window wholly on the screen can be pictured from it.
      const Screen* screen = DefaultScreenOfDisplay(dpy_);
      if (a.x < 0 || a.y < 0 || a.x + a.width > screen->width || a.y + a.height > screen->height) continue;
      Sight sight;
      Picture picture{a.width, a.height, std::vector<std::uint32_t>(std::size_t(a.width) * a.height)};
      while (sight.pictures < most_ && !sight.drawn) {
        XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), a.x, a.y, unsigned(a.width), unsigned(a.height),
                                  AllPlanes, ZPixmap);
        if (!image) break;
        for (int y = 0; y < a.height; ++y)
          for (int x = 0; x < a.width; ++x)
            picture.pixels[std::size_t(y) * a.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
        ++sight.pictures;
        if (auto wrong = wrong_(picture); !wrong.empty() && sight.wrong.empty())
          sight.wrong = "picture " + std::to_string(sight.pictures) + ": " + wrong;
        sight.drawn = drawn_(picture);
      }
      std::lock_guard lock(mutex_);
      seen_ = sight;
      return;
    }
  }

  std::function<bool(int, int)> wanted_;
  std::function<bool(const Picture&)> drawn_;
  Check wrong_;
  int most_;
  Display* dpy_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::optional<Sight> seen_;
};

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : "error: " + r.error(); }

class PetViewOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override { start_app({}); }

  void start_app(const std::map<std::string, std::string>& environment) {
    app.reset();
    auto started = RunningApp::start({.tray_host = false, .own_display = true, .environment = environment});
    ASSERT_TRUE(started) << started.error();
    app = std::move(*started);
    ASSERT_TRUE(app->wait_for_pages(60s)) << app->output();
    ASSERT_TRUE(app->wait_until_loaded({kPet, kPanel, kBubble})) << app->output();
  }

  // The colour on the X screen itself, as the window system composed it.
  std::optional<Json> screen_colour(int x, int y) {
    Display* dpy = XOpenDisplay(app->display().c_str());
    if (!dpy) return std::nullopt;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    std::optional<Json> colour;
    if (image) {
      const unsigned long p = XGetPixel(image, 0, 0);
      colour = Json::array({(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff});
      XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return colour;
  }

  Json ok(const std::string& hash, const std::string& command, const Json& args = Json::object()) {
    auto r = app->invoke(hash, command, args);
    EXPECT_TRUE(r && (*r)["ok"] == true) << command << ": " << describe(r);
    return r && r->contains("value") ? (*r)["value"] : Json();
  }

  void add_fixture_pet(const char* id = kPetId, const char* name = "Mochi") {
    testing::add_fixture_pet(*app, QUILLOW_SOURCE_DIR, id, name);
  }

  // Whether the native side showed the window for this pet: a reveal with a ready
  // frame for it, then a show that left the window visible.
  bool shown_for(const std::string& pet_id) {
    bool revealed = false;
    for (const auto& line : app->log_lines()) {
      if (line.find("reveal-command pet_id=" + pet_id) != std::string::npos)
        revealed = line.find("frame_ready=true") != std::string::npos;
      else if (revealed && line.find("reveal-show-ok is_visible=true") != std::string::npos) return true;
    }
    return false;
  }

  Json body_pixel() {
    auto r = app->evaluate(kPet, kPetBodyPixel, 2s);
    return r ? *r : Json(r.error());
  }

  bool pixel_is(const Json& colour) {
    Json seen;
    const bool found = eventually(
        [&] {
          seen = body_pixel();
          return seen.is_array() && seen.size() == 4 && Json::array({seen[0], seen[1], seen[2]}) == colour &&
                 seen[3] == 255;
        },
        10s, 100ms);
    if (!found) ADD_FAILURE() << "canvas pixel " << seen.dump() << ", wanted " << colour.dump();
    return found;
  }

  // Selects the fixture pet and waits for it at the default spot: 72 px from the left, its
  // bottom 48 px above the work area's, the window its sprite box and the padding (24 px
  // each side, 16 on top).
  std::pair<Json, std::optional<RunningApp::XWindow>> show_fixture_pet() {
    ok(kPanel, "patch_preferences", {{"patch", {{"activePetId", kPetId}, {"petVisible", true}, {"locale", "en"}}}});
    ok(kPanel, "refresh_current_pet");
    auto size = pet_window_size(*app);
    if (!size) return {Json(), std::nullopt};
    const auto [width, height] = *size;
    const Json box = Json::array({width - 48, height - 16});
    std::optional<RunningApp::XWindow> window;
    const bool placed = eventually(
        [&] {
          window = app->window_of_size(width, height);
          return window && window->x == 72 && window->y == 1080 - height - 48;
        },
        30s, 100ms);
    if (!placed || !app->wait_for_log("[native] reveal-show-ok is_visible=true", 5s) || !pixel_is(kSitColour))
      return {box, std::nullopt};
    return {box, window};
  }

  // The pet view's trace lines and the native reveal lines, for failure messages.
  std::string log_tail() {
    std::string out = "\nnative log:";
    for (const auto& line : app->log_lines())
      if (line.find("reveal") != std::string::npos || line.find("[web] {") != std::string::npos)
        out += "\n  " + line.substr(0, 400);
    return out;
  }

  // The test window manager on the app's display, once it frames windows; its frames
  // copy a window's shape `delay` ms after a change.
  std::optional<Process> start_framing_wm(const char* delay) {
    const fs::path said = app->home() / "framing-wm.log";
    auto started = app->spawn_tool({QUILLOW_FRAMING_WM, delay}, said);
    if (!started) {
      ADD_FAILURE() << started.error();
      return std::nullopt;
    }
    const bool framing = eventually(
        [&] {
          std::ifstream in(said);
          std::string line;
          return std::getline(in, line) && line == "framing";
        },
        10s);
    if (!framing) {
      ADD_FAILURE() << "the window manager did not start";
      return std::nullopt;
    }
    return std::move(*started);
  }

  // Over a white desktop, pictures of each window as it animates (the rows below).
  void no_picture_without_a_compositor_shows_black(bool framed);

  std::unique_ptr<RunningApp> app;
};

TEST_F(PetViewOnTheDesktop, a_fixture_pet_enters_plays_answers_a_click_and_types_along) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  const int width = window->width, height = window->height;

  // A click on the pet: its line shows in the bubble half a second later.
  const int cx = window->x + width / 2;
  const int cy = window->y + 16 + box[1].get<int>() * 2 / 3;
  app->run_xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
  std::this_thread::sleep_for(400ms);  // the cursor watch tells the page the cursor is on the pet
  app->run_xdotool({"click", "1"});
  Json line;
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app->evaluate(kBubble, "document.querySelector('.speech-text')?.textContent ?? null", 2s);
        if (r) line = *r;
        return r && *r == "Click received\u2014I\u2019m here.";
      },
      10s, 100ms))
      << "bubble shows " << line.dump();
  // The bubble window, fitted to its line, stands above the pet.
  std::string windows;
  EXPECT_TRUE(eventually(
      [&] {
        windows.clear();
        for (const auto& w : app->visible_windows()) {
          windows += " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) + "+" +
                     std::to_string(w.y);
          const bool fitted = w.width > 40 && w.width <= 300 && w.height > 40 && w.height <= 160;
          if (w.id != window->id && fitted && w.y + w.height <= window->y + height && w.x < window->x + width &&
              w.x + w.width > window->x)
            return true;
        }
        return false;
      },
      5s))
      << "no bubble window above the pet; windows:" << windows;

  // Typing anywhere: the pet steps through its typing clip.
  ASSERT_TRUE(app->set_input_focus(std::nullopt));
  app->run_xdotool({"mousemove", "--sync", "1500", "200"});
  app->run_xdotool({"key", "a"});
  EXPECT_TRUE(pixel_is(kTypingColour));
}

// Choosing a pet while another slides in: the window is hidden mid-slide and gets no
// animation frames, yet the slide ends and the second pet comes onto the desktop.
TEST_F(PetViewOnTheDesktop, a_pet_chosen_during_the_entrance_of_another_still_comes_in) {
  constexpr const char* kOther = "0b9c8d7e-6f5a-4b3c-9d2e-1f0a9b8c7d6e";
  add_fixture_pet();
  add_fixture_pet(kOther, "Pico");
  ok(kPanel, "patch_preferences", {{"patch", {{"petVisible", true}, {"locale", "en"}}}});
  ok(kPanel, "select_pet", {{"petId", kOther}});
  ASSERT_TRUE(eventually([&] { return shown_for(kOther); }, 30s, 50ms)) << app->output() << log_tail();
  std::this_thread::sleep_for(300ms);
  ok(kPanel, "select_pet", {{"petId", kPetId}});
  EXPECT_TRUE(eventually([&] { return shown_for(kPetId); }, 5s, 50ms)) << "the second pet never came in" << log_tail();
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& w : app->visible_windows())
          if (w.x == 72) return true;  // at the end of its slide, the default spot
        return false;
      },
      5s))
      << log_tail();
}

// Three idle clips take turns: each frame's pixels are read for its hit mask once, when
// it is first decoded, not again each time its clip comes round.
TEST_F(PetViewOnTheDesktop, idle_clips_taking_turns_read_their_frames_once) {
  add_fixture_pet();
  const fs::path fixtures = fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips";
  const fs::path pet = app->pets_dir() / kPetId;
  fs::copy(fixtures / "lick_paw", pet / "lick_paw", fs::copy_options::recursive);
  fs::copy(fixtures / "lick_paw", pet / "scratch", fs::copy_options::recursive);
  std::ofstream(pet / "scratch" / "manifest.json")
      << Json{{"version", 1}, {"clipKey", "scratch"}, {"fps", 8},
              {"width", 128}, {"height", 128},        {"frames", {"0000.webp", "0001.webp", "0002.webp", "0003.webp"}}}
             .dump();
  // Every pixel read of the page from here on.
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    const proto = CanvasRenderingContext2D.prototype;
    const read = proto.getImageData;
    window.__pixelReads = [];
    proto.getImageData = function (...args) {
      window.__pixelReads.push(performance.now());
      return read.apply(this, args);
    };
    return true;
  })())JS"));
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  // Half a second a clip: all three play within seconds (the third one misses each turn
  // with odds of a half at most); a loaded machine only makes the turns later.
  const auto reads = [&] {
    auto n = app->evaluate(kPet, "window.__pixelReads.length");
    return n && n->is_number() ? n->get<int>() : -1;
  };
  EXPECT_TRUE(eventually([&] { return reads() >= 12; }, 30s, 250ms))
      << "the frames of the three clips were read: " << reads();
  // Every turn from here on comes round to a clip already read.
  std::this_thread::sleep_for(2s);
  auto first = app->evaluate(kPet, "window.__pixelReads.length");
  ASSERT_TRUE(first && first->is_number()) << (first ? first->dump() : first.error());
  std::this_thread::sleep_for(8s);
  auto later = app->evaluate(kPet, "window.__pixelReads.length");
  ASSERT_TRUE(later && later->is_number());
  EXPECT_EQ(later->get<int>(), first->get<int>()) << "frames read again as their clips came round";
}

TEST_F(PetViewOnTheDesktop, moves_reach_the_pet_only_with_a_button_held_and_wheel_right_press_and_drag_still_work) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    window.__moves = { free: 0, held: 0 };
    addEventListener('pointermove', (e) => (e.buttons ? window.__moves.held++ : window.__moves.free++), true);
    window.__menus = 0;
    return window.__QUILLOW_IPC__.listen('pet-menu-open', () => window.__menus++).then(() => 1);
  })())JS"));
  auto moves = [&](const char* kind) {
    auto n = app->evaluate(kPet, std::string("window.__moves.") + kind);
    return n && n->is_number() ? n->get<int>() : -1;
  };
  const int cx = window->x + window->width / 2;
  const int cy = window->y + 16 + box[1].get<int>() * 2 / 3;
  auto mouse_to = [&](int x, int y) {
    app->run_xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  };
  mouse_to(cx, cy);
  std::this_thread::sleep_for(400ms);  // the cursor watch tells the page the cursor is on the pet
  for (int i = 0; i < 20; ++i) {
    mouse_to(cx - 10 + i, cy + (i % 3) - 1);
    std::this_thread::sleep_for(20ms);
  }
  mouse_to(cx, cy);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(moves("free"), 0) << "moves without a button reached the page";

  // The right button opens the pet menu.
  app->run_xdotool({"click", "3"});
  EXPECT_TRUE(eventually([&] { return app->evaluate(kPet, "window.__menus") == Json(1); }, 5s)) << "no menu";
  app->run_xdotool({"key", "Escape"});
  std::this_thread::sleep_for(300ms);

  // A drag: the moves with the button held reach the page, and the window follows.
  app->run_xdotool({"mousedown", "1"});
  for (int i = 1; i <= 12; ++i) {
    app->run_xdotool({"mousemove_relative", "--sync", "--", "10", "0"});
    std::this_thread::sleep_for(30ms);
  }
  app->run_xdotool({"mouseup", "1"});
  EXPECT_GT(moves("held"), 0);
  std::optional<RunningApp::XWindow> dragged;
  EXPECT_TRUE(eventually(
      [&] {
        dragged = app->window_of_size(window->width, window->height);
        return dragged && dragged->x >= window->x + 100;
      },
      5s))
      << "the pet did not follow the drag" << (dragged ? " x=" + std::to_string(dragged->x) : "");

  // The wheel over the pet, where the drag left it, grows it by one step.
  std::this_thread::sleep_for(400ms);
  const double scale = ok(kPanel, "get_preferences")["scale"].get<double>();
  app->run_xdotool({"click", "4"});
  EXPECT_TRUE(eventually(
      [&] {
        const Json now = ok(kPanel, "get_preferences")["scale"];
        return now.is_number() && std::abs(now.get<double>() - (scale + 0.02)) < 1e-9;
      },
      5s))
      << ok(kPanel, "get_preferences").dump();
}

// Escape pressed at once after the right click, before the menu window has been sized,
// shown and given the keyboard: the menu goes away and no late reveal brings it back.
TEST_F(PetViewOnTheDesktop, escape_right_after_the_right_click_closes_the_menu) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    window.__menus = 0;
    return window.__QUILLOW_IPC__.listen('pet-menu-open', () => window.__menus++).then(() => 1);
  })())JS"));
  const auto menu_shown = [&] {
    for (const auto& w : app->visible_windows())
      if (w.width == 448) return true;
    return false;
  };
  const int cx = window->x + window->width / 2;
  const int cy = window->y + 16 + box[1].get<int>() * 2 / 3;
  app->run_xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
  std::this_thread::sleep_for(400ms);  // the pass-through poll notices the cursor on the pet
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    app->run_xdotool({"click", "3", "key", "Escape"});
    EXPECT_TRUE(eventually([&] { return app->evaluate(kPet, "window.__menus") == Json(round + 1); }, 5s)) << "no menu";
    EXPECT_TRUE(eventually([&] { return !menu_shown(); }, 5s)) << "the menu stayed open";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(menu_shown()) << "the menu came back";
  }
  // Opened without a key, it shows and stays until Escape.
  app->run_xdotool({"click", "3"});
  EXPECT_TRUE(eventually(menu_shown, 5s)) << "a plain right click no longer opens the menu";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(menu_shown());
  app->run_xdotool({"key", "Escape"});
  EXPECT_TRUE(eventually([&] { return !menu_shown(); }, 5s));
}

// A change of language re-labels the pet where it stands: its page is not loaded again,
// so the pet does not leave the screen and come in again by its entrance, and a right
// click right after the change opens the menu in the new language.
TEST_F(PetViewOnTheDesktop, a_language_change_leaves_the_pet_where_it_stands) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  ASSERT_EQ(app->evaluate(kPet, "window.__stays = true"), Json(true));
  // Every place the pet window was seen at while the language changed.
  std::atomic<bool> watching{true};
  std::mutex seen_mutex;
  std::set<std::string> seen;
  std::thread watcher([&] {
    while (watching) {
      std::string at = "not shown";
      for (const auto& w : app->visible_windows())
        if (w.id == window->id) at = std::to_string(w.x) + "," + std::to_string(w.y);
      {
        std::lock_guard lock(seen_mutex);
        seen.insert(at);
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  const std::string home = std::to_string(window->x) + "," + std::to_string(window->y);
  for (const auto& [locale, tag] :
       std::vector<std::pair<std::string, std::string>>{{"de", "de"}, {"ja", "ja-JP"}, {"de", "de"}}) {
    SCOPED_TRACE(locale);
    ok(kPanel, "patch_preferences", {{"patch", {{"locale", locale}}}});
    EXPECT_TRUE(eventually([&] { return app->evaluate(kPet, "document.documentElement.lang") == Json(tag); }, 10s));
    EXPECT_EQ(describe(app->evaluate(kPet, "window.__stays === true")), "true") << "the pet's page was loaded again";
  }
  const int cx = window->x + window->width / 2;
  const int cy = window->y + 16 + box[1].get<int>() * 2 / 3;
  app->run_xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
  std::this_thread::sleep_for(400ms);  // the pass-through poll notices the cursor on the pet
  app->run_xdotool({"click", "3"});
  EXPECT_TRUE(eventually(
      [&] {
        return app->evaluate("/pet-menu",
                             "Array.from(document.querySelectorAll('[role=\"menuitem\"]'))"
                             ".some((e) => e.textContent.trim() === 'Beenden')") == Json(true);
      },
      5s))
      << "no menu in German after the change";
  watching = false;
  watcher.join();
  EXPECT_EQ(seen, std::set<std::string>{home}) << "the pet window left its place";
}

// Xvfb's OpenGL is Mesa's software rasteriser: the program draws in software, and the
// pet's pixels reach the screen at scale 1 and at scale 2.
TEST_F(PetViewOnTheDesktop, on_a_software_gl_the_pet_is_drawn_in_software_onto_the_screen_at_scale_1_and_2) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    if (scale == 2) start_app({{"QT_SCALE_FACTOR", "2"}});
    EXPECT_TRUE(app->wait_for_log("[native] renderer software renderer=llvmpipe", 5s)) << log_tail();
    add_fixture_pet();
    ok(kPanel, "patch_preferences", {{"patch", {{"activePetId", kPetId}, {"petVisible", true}, {"locale", "en"}}}});
    ok(kPanel, "refresh_current_pet");
    ASSERT_TRUE(app->wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) << log_tail();
    Json box;
    ASSERT_TRUE(eventually(
        [&] {
          auto r = app->evaluate(kPet,
                                 "(() => { const c = document.querySelector('[data-testid=\"pet-canvas\"]'); "
                                 "return c ? [c.offsetWidth, c.offsetHeight] : null; })()",
                                 2s);
          if (r && r->is_array()) box = *r;
          return r && r->is_array();
        },
        10s));
    // Physical pixels: the logical window at the default spot, times the scale.
    const int w = (box[0].get<int>() + 48) * scale, h = (box[1].get<int>() + 16) * scale;
    std::optional<RunningApp::XWindow> window;
    ASSERT_TRUE(eventually([&] { return (window = app->window_of_size(w, h)) && window->x == 72 * scale; }, 30s))
        << "no " << w << "x" << h << " window at " << 72 * scale;
    const int x = window->x + w / 2, y = window->y + (16 + box[1].get<int>() * 2 / 3) * scale;
    std::optional<Json> seen;
    EXPECT_TRUE(eventually(
        [&] {
          seen = screen_colour(x, y);
          if (!seen) return false;
          for (int k = 0; k < 3; ++k)
            if (std::abs((*seen)[k].get<int>() - kSitColour[k].get<int>()) > 3) return false;
          return true;
        },
        10s))
        << "screen shows " << (seen ? seen->dump() : "nothing") << " at " << x << "," << y;
  }
}

// Xvfb has no compositing manager: the window's transparent pixels would be drawn black,
// so the window is cut to the pet's own pixels and the desktop shows beside it, and the
// scale panel and the control panel to their rounded boxes. First shown, the bubble and
// the scale panel show nothing of themselves until their pages have drawn; shown again
// after a hide, the control panel shows its page drawn. A compositor
// taking the screen gets the windows whole; when it goes, the cut returns.
TEST_F(PetViewOnTheDesktop, without_a_compositor_the_window_is_cut_to_the_pet) {
  ASSERT_EQ(app->run_tool({"xsetroot", "-solid", "#ffffff"}, app->home() / "xsetroot.log"), 0);
  using Picture = FirstSight::Picture;
  // The greeting's bubble, from its first picture on: the desktop in the window's padding
  // beside the box, and nothing dark just inside the box's left edge, where its own colour
  // shows once drawn (its pop-in starts transparent, which shows as black).
  const auto bubble_edge = [](const Picture& p) { return p.at(20, p.height / 2); };
  const auto dark = [](std::uint32_t c) { return (c & 0x808080) == 0; };
  FirstSight greeting(
      app->display(), [](int w, int h) { return w <= 300 && h <= 160; },
      [&](const Picture& p) { return bubble_edge(p) != 0xFFFFFF && !dark(bubble_edge(p)); },
      [&](const Picture& p) {
        for (int x = 0; x < p.width; ++x)
          if (p.at(x, 4) != 0xFFFFFF) return p.describe(x, 4);
        for (int y = 0; y < p.height / 2; ++y)
          if (p.at(4, y) != 0xFFFFFF) return p.describe(4, y);
        for (int y = p.height / 2 - 8; y <= p.height / 2 + 8; ++y)
          if (dark(p.at(20, y))) return p.describe(20, y);
        return std::string();
      },
      20000);
  ASSERT_TRUE(greeting.watching());
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  std::optional<FirstSight::Sight> sight;
  ASSERT_TRUE(eventually([&] { return (sight = greeting.seen()).has_value(); }, 30s))
      << "no greeting seen" << log_tail();
  EXPECT_TRUE(sight->drawn) << "the greeting not drawn in " << sight->pictures << " pictures";
  EXPECT_EQ(sight->wrong, "") << "of the greeting's " << sight->pictures << " pictures";
  const auto& w = *window;
  Display* dpy = XOpenDisplay(app->display().c_str());
  ASSERT_TRUE(dpy);
  const Window root = DefaultRootWindow(dpy);
  auto pixel = [&](int x, int y) {
    XImage* image = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  };
  // In the side padding, and in the middle of the drawn body.
  const int bx = w.x + 6, by = w.y + w.height / 2;
  const int px = w.x + w.width / 2, py = w.y + 16 + box[1].get<int>() * 2 / 3;
  const unsigned long sit = (kSitColour[0].get<unsigned long>() << 16) | (kSitColour[1].get<unsigned long>() << 8) |
                            kSitColour[2].get<unsigned long>();
  EXPECT_TRUE(eventually([&] { return pixel(bx, by) == 0xFFFFFF; }, 10s)) << std::hex << pixel(bx, by) << log_tail();
  EXPECT_EQ(pixel(px, py), sit) << std::hex << pixel(px, py);
  EXPECT_TRUE(app->wait_for_log("[native] compositor absent", 5s));

  // The scale panel's first show, from its first picture on: the desktop in its top
  // corners, outside the curve, and nowhere in its upper half the black of pixels its
  // page has not drawn yet (the greeting's bubble may come to lie over its lower edge).
  // Drawn, the panel's own colour is at its left end.
  FirstSight first_show(
      app->display(), [](int w, int h) { return w == 260 && h == 44; },
      [](const Picture& p) { return p.at(8, 22) != 0xFFFFFF && p.at(8, 22) != 0; },
      [](const Picture& p) {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{258, 1}, std::pair{259, 0}})
          if (p.at(x, y) != 0xFFFFFF) return p.describe(x, y);
        for (int y = 0; y < 22; ++y)
          for (int x = 0; x < 260; ++x)
            if (p.at(x, y) == 0) return p.describe(x, y);
        return std::string();
      },
      20000);
  ASSERT_TRUE(first_show.watching());

  // One pixel inside each top corner of each panel, outside its curve.
  ok(kPanel, "open_control_panel_window", {{"tab", "pets"}});
  ok(kPet, "show_scale_panel");
  std::optional<RunningApp::XWindow> panel, scale;
  ASSERT_TRUE(eventually(
      [&] { return (panel = app->window_of_size(996, 728)) && (scale = app->window_of_size(260, 44)); }, 10s))
      << "control panel or scale panel not shown";
  ASSERT_TRUE(eventually([&] { return (sight = first_show.seen()).has_value(); }, 30s))
      << "the scale panel's map was not seen";
  EXPECT_TRUE(sight->drawn) << "the scale panel not drawn in " << sight->pictures << " pictures";
  EXPECT_EQ(sight->wrong, "") << "of the scale panel's " << sight->pictures << " pictures";
  // Hidden, the control panel lets go of its picture of the page and of its backing store;
  // shown again, it shows its page drawn (the many colours of its text), and never a corner
  // of it outside its curve, nor anything stale there.
  constexpr unsigned long kPanelPicture = 996ul * 728 * 4;
  EXPECT_GE(largest_x_shared_memory(app->program_pid()), kPanelPicture) << "no backing store shared with the server";
  ok(kPanel, "hide_control_panel_window");
  ASSERT_TRUE(eventually([&] { return !app->window_of_size(996, 728); }, 10s)) << "control panel not hidden";
  EXPECT_TRUE(eventually([&] { return largest_x_shared_memory(app->program_pid()) < kPanelPicture; }, 5s))
      << "the hidden control panel keeps " << largest_x_shared_memory(app->program_pid())
      << " bytes shared with the X server";
  FirstSight again(
      app->display(), [](int w, int h) { return w == 996 && h == 728; },
      [](const Picture& p) { return std::set<std::uint32_t>(p.pixels.begin(), p.pixels.end()).size() >= 16; },
      [](const Picture& p) {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{994, 1}, std::pair{995, 0}})
          if (p.at(x, y) != 0xFFFFFF) return p.describe(x, y);
        return std::string();
      },
      20000);
  ASSERT_TRUE(again.watching());
  ok(kPanel, "open_control_panel_window", {{"tab", "pets"}});
  ASSERT_TRUE(eventually([&] { return (sight = again.seen()).has_value(); }, 30s))
      << "the control panel's second map was not seen";
  EXPECT_TRUE(sight->drawn) << "the control panel not drawn again in " << sight->pictures << " pictures";
  EXPECT_EQ(sight->wrong, "") << "of the control panel's " << sight->pictures << " pictures when shown again";
  ASSERT_TRUE(eventually([&] { return (panel = app->window_of_size(996, 728)).has_value(); }, 10s));
  std::vector<std::pair<int, int>> corners;
  for (const auto& c : {*panel, *scale}) {
    corners.emplace_back(c.x + 1, c.y + 1);
    corners.emplace_back(c.x + c.width - 2, c.y + 1);
  }
  const auto corners_show_the_desktop = [&](bool desktop) {
    return std::ranges::all_of(corners,
                               [&](const auto& c) { return (pixel(c.first, c.second) == 0xFFFFFF) == desktop; });
  };
  const auto corner_pixels = [&] {
    std::ostringstream out;
    for (const auto& [x, y] : corners) out << x << "," << y << "=" << std::hex << pixel(x, y) << std::dec << " ";
    return out.str();
  };
  EXPECT_TRUE(eventually([&] { return corners_show_the_desktop(true); }, 10s)) << corner_pixels() << log_tail();

  const Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
  const Window compositor = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, selection, compositor, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(eventually([&] { return pixel(bx, by) != 0xFFFFFF; }, 5s)) << "still cut with a compositor";
  EXPECT_TRUE(app->wait_for_log("[native] compositor running", 5s));
  EXPECT_TRUE(eventually([&] { return corners_show_the_desktop(false); }, 5s))
      << "panels still cut: " << corner_pixels();
  XSetSelectionOwner(dpy, selection, None, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(eventually([&] { return pixel(bx, by) == 0xFFFFFF; }, 5s)) << "not cut again";
  EXPECT_EQ(pixel(px, py), sit);
  EXPECT_TRUE(eventually([&] { return corners_show_the_desktop(true); }, 5s))
      << "panels not cut again: " << corner_pixels();
  XCloseDisplay(dpy);
}

// Without a compositor, whatever shows of a transparent window is a pixel its page drew
// or the desktop beneath, on every picture: over a white desktop nothing is pure black
// (neither the art nor the page's colours have it). Each row brings a window up and
// pictures its place on the screen again and again while its page animates; the menu's
// cut holds every item, on its first open and when opened again, in two languages and
// with its submenu open, and the typing symbols and sleep letters reach the screen.
// `framed`: under a window manager that puts each window into a frame of its own size
// with a black background, and copies the window's shape onto the frame only a while
// after each change; it starts once the pet is shown, so it frames the pet's window
// where it stands and the others as they come up.
void PetViewOnTheDesktop::no_picture_without_a_compositor_shows_black(bool framed) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    if (scale == 2) start_app({{"QT_SCALE_FACTOR", "2"}});
    ASSERT_EQ(app->run_tool({"xsetroot", "-solid", "#ffffff"}, app->home() / "xsetroot.log"), 0);
    add_fixture_pet();
    for (const char* key : {"hide_seek", "sleep_loop", "lick_paw"})
      fs::copy(fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips" / key, app->pets_dir() / kPetId / key,
               fs::copy_options::recursive);
    ok(kPanel, "patch_preferences", {{"patch", {{"activePetId", kPetId}, {"petVisible", true}, {"locale", "en"}}}});
    const Json selection = ok(kPanel, "refresh_current_pet");
    ASSERT_TRUE(app->wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) << log_tail();
    ASSERT_TRUE(pixel_is(kSitColour));
    ASSERT_TRUE(app->wait_for_log("[native] compositor absent", 5s));
    const std::optional<Process> window_manager = framed ? start_framing_wm("60") : std::nullopt;
    ASSERT_EQ(window_manager.has_value(), framed);

    Display* dpy = XOpenDisplay(app->display().c_str());
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    const auto titled = [&](const std::string& title) -> std::optional<RunningApp::XWindow> {
      for (const auto& w : app->visible_windows())
        if (app->window_title(w.id) == title) return w;
      return std::nullopt;
    };
    // The colour, or (drawn half to wholly opaque, without a compositor) a darker share of it.
    const auto close_to = [](unsigned long p, std::uint32_t colour) {
      const auto channel = [](unsigned long c, int shift) { return int((c >> shift) & 0xFF); };
      int top = 0;  // the colour's strongest channel gives the share
      for (int shift : {8, 16})
        if (channel(colour, shift) > channel(colour, top)) top = shift;
      if (channel(colour, top) == 0) return false;
      const double share = double(channel(p, top)) / channel(colour, top);
      if (share < 0.45 || share > 1.05) return false;
      for (int shift : {0, 8, 16})
        if (std::abs(channel(p, shift) - share * channel(colour, shift)) > 20) return false;
      return true;
    };
    // `count` pictures in a row of the window's place: the first pure black pixel seen.
    // `near` counts the pixels close to one of `colours` and to none of `art`.
    struct Look {
      std::vector<std::uint32_t> colours, art;
      int near = 0;
    };
    const auto first_black = [&](const RunningApp::XWindow& w, int count, Look* look = nullptr) -> std::string {
      const auto symbol_pixel = [&](unsigned long p) {
        return std::ranges::any_of(look->colours, [&](std::uint32_t c) { return close_to(p, c); }) &&
               std::ranges::none_of(look->art, [&](std::uint32_t c) { return close_to(p, c); });
      };
      const int x0 = std::max(0, w.x), y0 = std::max(0, w.y);
      const int x1 = std::min(screen_w, w.x + w.width), y1 = std::min(screen_h, w.y + w.height);
      if (x1 <= x0 || y1 <= y0) return "the window is off the screen";
      for (int n = 0; n < count; ++n) {
        XImage* image = XGetImage(dpy, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
        if (!image) return "no picture";
        std::string found;
        int black = 0;
        for (int y = 0; y < y1 - y0; ++y)
          for (int x = 0; x < x1 - x0; ++x) {
            const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
            if (p == 0 && black++ == 0) found = std::to_string(x0 + x) + "," + std::to_string(y0 + y);
            if (look && symbol_pixel(p)) ++look->near;
          }
        XDestroyImage(image);
        if (black)
          return "picture " + std::to_string(n + 1) + ": " + std::to_string(black) + " black pixels, the first at " +
                 found;
        std::this_thread::sleep_for(25ms);  // the pictures span several frames of an 8 fps clip
      }
      return "";
    };
    // The window's cut: how many rectangles, and what they span.
    const auto cut_extent = [&](unsigned long id) {
      int count = 0, ordering = 0;
      XRectangle* rects = XShapeGetRectangles(dpy, id, ShapeBounding, &count, &ordering);
      int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
      for (int i = 0; i < count; ++i) {
        l = std::min<int>(l, rects[i].x), t = std::min<int>(t, rects[i].y);
        r = std::max<int>(r, rects[i].x + rects[i].width), b = std::max<int>(b, rects[i].y + rects[i].height);
      }
      if (rects) XFree(rects);
      return std::to_string(count) + " rectangles in " + std::to_string(l) + "," + std::to_string(t) + "-" +
             std::to_string(r) + "," + std::to_string(b);
    };
    // The menu's items, in physical pixels of its window, not inside its cut.
    const auto items_outside_cut = [&](const RunningApp::XWindow& w) -> std::string {
      auto items =
          app->evaluate("/pet-menu", R"JS(Array.from(document.querySelectorAll('[role="menuitem"]')).map((e) => {
        const r = e.getBoundingClientRect(); return [e.textContent.trim(), r.left, r.top, r.right, r.bottom]; }))JS");
      if (!items || !items->is_array() || items->empty()) return "no menu items: " + describe(items);
      int count = 0, ordering = 0;
      XRectangle* rects = XShapeGetRectangles(dpy, w.id, ShapeBounding, &count, &ordering);
      const auto inside = [&](int x, int y) {
        for (int i = 0; i < count; ++i)
          if (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height)
            return true;
        return false;
      };
      std::string out;
      for (const auto& item : *items) {
        // A few pixels in from each edge: the rounded corners of the first and last item.
        const int l = int(std::ceil(item[1].get<double>() * scale)) + 4 * scale,
                  t = int(std::ceil(item[2].get<double>() * scale)) + 2;
        const int r = int(item[3].get<double>() * scale) - 4 * scale - 1, b = int(item[4].get<double>() * scale) - 3;
        bool ok = r > l && b > t;
        for (int y = t; ok && y <= b; y += std::max(1, (b - t) / 4))
          for (int x = l; ok && x <= r; x += std::max(1, (r - l) / 8)) ok = inside(x, y);
        if (!ok || b >= w.height)
          out += " \"" + item[0].get<std::string>() + "\" at " + std::to_string(l) + "," + std::to_string(t) + "-" +
                 std::to_string(r) + "," + std::to_string(b) + " of " + std::to_string(w.width) + "x" +
                 std::to_string(w.height);
      }
      if (rects) XFree(rects);
      return out;
    };
    std::optional<RunningApp::XWindow> pet;
    // At the end of its entrance, the default spot.
    ASSERT_TRUE(eventually([&] { return (pet = titled("Quillow")) && pet->x == 72 * scale; }, 30s));
    const int cx = pet->x + pet->width / 2, cy = pet->y + pet->height * 2 / 3;
    const auto open_menu = [&](const char* locale) -> std::optional<RunningApp::XWindow> {
      ok(kPanel, "patch_preferences", {{"patch", {{"locale", locale}}}});
      app->run_xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
      std::this_thread::sleep_for(1200ms);  // the pass-through poll notices the cursor on the pet
      app->run_xdotool({"click", "3"});
      std::optional<RunningApp::XWindow> menu;
      eventually([&] { return (menu = titled("Quillow Menu")).has_value(); }, 5s);
      return menu;
    };
    const auto close_menu = [&] {
      std::this_thread::sleep_for(300ms);
      app->run_xdotool({"key", "Escape"});
      eventually([&] { return !titled("Quillow Menu"); }, 5s);
    };

    const auto play = [&](const char* clip, std::chrono::milliseconds settle) {
      ok(kPet, "play_pet_action",
         {{"clipKey", clip}, {"petId", kPetId}, {"selectionRevision", selection["selectionRevision"]}});
      std::this_thread::sleep_for(settle);
      return titled("Quillow");
    };
    // The colours of the fixture drawings the symbols are told apart from: the typing and
    // sleep clips' and their eyes'.
    const std::vector<std::uint32_t> kTypingArt = {0x1982C4, 0x282830}, kSleepArt = {0x6A4C93, 0x282830};
    // The sleep letters' own colour (web/src/pet/view/pet.css).
    constexpr std::uint32_t kSleepZ = 0x9FD3FF;
    // The typing symbols are colour emoji, one picked at random per run: their colours are
    // those the page's engine draws the shown symbol in, most frequent first.
    const auto symbol_colours = [&]() -> std::vector<std::uint32_t> {
      auto r = app->evaluate(kPet, R"JS((() => {
        const s = document.querySelector('.key-symbol');
        if (!s) return null;
        const style = getComputedStyle(s);
        const c = document.createElement('canvas');
        c.width = c.height = 128;
        const g = c.getContext('2d');
        g.font = `${style.fontWeight} 64px ${style.fontFamily}`;
        g.fillStyle = style.color;
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.fillText(s.textContent, 64, 64);
        const d = g.getImageData(0, 0, 128, 128).data;
        const counts = new Map();
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] < 255) continue;
          const key = ((d[i] >> 4) << 8) | ((d[i + 1] >> 4) << 4) | (d[i + 2] >> 4);
          const e = counts.get(key) ?? [0, 0, 0, 0];
          e[0] += 1; e[1] += d[i]; e[2] += d[i + 1]; e[3] += d[i + 2];
          counts.set(key, e);
        }
        return [...counts.values()].sort((a, b) => b[0] - a[0]).slice(0, 12)
          .map(([n, r, g, b]) => (Math.round(r / n) << 16) | (Math.round(g / n) << 8) | Math.round(b / n));
      })())JS");
      std::vector<std::uint32_t> out;
      if (!r || !r->is_array()) return out;
      for (const auto& c : *r) {
        const auto colour = c.get<std::uint32_t>();
        const bool pale = ((colour >> 16) & 0xFF) > 215 && ((colour >> 8) & 0xFF) > 215 && (colour & 0xFF) > 215;
        if (!pale && std::ranges::none_of(kTypingArt, [&](std::uint32_t a) { return close_to(colour, a); }) &&
            out.size() < 3)
          out.push_back(colour);
      }
      return out;
    };

    struct Row {
      std::string name;
      std::function<std::optional<RunningApp::XWindow>()> open;
      bool menu = false;
      // Drawn in the window while it is pictured, so some pictures show them.
      std::function<Look()> symbols;
      bool typing = false;  // keys go on being typed while it is pictured
    };
    const std::vector<Row> rows = {
        {"the pet idle", [&] { return titled("Quillow"); }},
        {"a moving clip", [&] { return play("lick_paw", 100ms); }},
        {"the menu's first open in English", [&] { return open_menu("en"); }, true},
        {"the menu opened again in English",
         [&] {
           close_menu();
           return open_menu("en");
         },
         true},
        {"the menu's first open in German",
         [&] {
           close_menu();
           return open_menu("de");
         },
         true},
        {"the menu opened again in German",
         [&] {
           close_menu();
           return open_menu("de");
         },
         true},
        {"the menu's Actions submenu in German",
         [&] {
           // The pointer onto the Actions item opens its submenu.
           auto menu = titled("Quillow Menu");
           auto at = app->evaluate(
               "/pet-menu",
               R"JS((() => { const r = document.querySelector('.pet-menu-item--submenu').getBoundingClientRect();
             return [r.left + r.width / 2, r.top + r.height / 2]; })())JS");
           if (!menu || !at || !at->is_array()) return std::optional<RunningApp::XWindow>();
           app->run_xdotool({"mousemove", "--sync", std::to_string(menu->x + int((*at)[0].get<double>() * scale)),
                             std::to_string(menu->y + int((*at)[1].get<double>() * scale))});
           eventually(
               [&] {
                 return app->evaluate("/pet-menu", "!!document.querySelector('[data-testid=\"pet-menu-actions\"]')") ==
                        Json(true);
               },
               5s);
           std::this_thread::sleep_for(300ms);
           return titled("Quillow Menu");
         },
         true},
        {"typing symbols",
         [&] {
           close_menu();
           app->set_input_focus(std::nullopt);
           app->run_xdotool({"mousemove", "--sync", "1500", "200"});
           // Once the pet types along (not while it comes in again), a line of keys.
           eventually(
               [&] {
                 app->run_xdotool({"key", "a"});
                 const Json seen = body_pixel();
                 return seen.is_array() && seen.size() == 4 &&
                        Json::array({seen[0], seen[1], seen[2]}) == kTypingColour;
               },
               10s, 300ms);
           // Symbols rise; more follow with each key while the pictures are taken.
           eventually([&] { return app->evaluate(kPet, "!!document.querySelector('.key-symbol')") == Json(true); }, 5s);
           return titled("Quillow");
         },
         false,
         [&] {
           return Look{symbol_colours(), kTypingArt};
         },
         true},
        {"the bubble",
         [&] {
           app->run_xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
           std::this_thread::sleep_for(1200ms);
           app->run_xdotool({"click", "1"});
           std::optional<RunningApp::XWindow> bubble;
           eventually([&] { return (bubble = titled("Quillow Bubble")).has_value(); }, 5s);
           std::this_thread::sleep_for(300ms);
           return bubble;
         }},
        {"the scale panel",
         [&] {
           ok(kPet, "show_scale_panel");
           std::optional<RunningApp::XWindow> panel;
           eventually([&] { return (panel = titled("Quillow Scale")).has_value(); }, 5s);
           return panel;
         }},
        {"asleep, the Z letters",
         [&] {
           auto pet = play("sleep_loop", 0ms);
           // From the first letter drawn well opaque on, two or three are at any time.
           eventually(
               [&] {
                 return app->evaluate(kPet,
                                      "Array.from(document.querySelectorAll('.sleep-z')).some((z) => "
                                      "Number(z.style.opacity) >= 0.6)") == Json(true);
               },
               10s);
           return pet;
         },
         false,
         [&] {
           return Look{{kSleepZ}, kSleepArt};
         }},
        {"hide-and-seek's peek",
         [&] {
           ok(kPet, "begin_hide_seek");
           std::optional<RunningApp::XWindow> full;
           eventually([&] { return (full = titled("Quillow")) && full->width >= screen_w; }, 10s);
           std::this_thread::sleep_for(1500ms);  // the pet comes to its hiding place
           return full;
         }},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const auto w = row.open();
      std::string windows;
      for (const auto& v : app->visible_windows())
        windows += " \"" + app->window_title(v.id).value_or("?") + "\" " + std::to_string(v.width) + "x" +
                   std::to_string(v.height) + "+" + std::to_string(v.x) + "+" + std::to_string(v.y);
      ASSERT_TRUE(w) << "not shown; windows:" << windows;
      std::optional<Look> look;
      if (row.symbols) look = row.symbols();
      std::atomic<bool> typing{row.typing};
      std::thread typist([&] {
        while (typing) {
          app->run_xdotool({"key", "a"});
          std::this_thread::sleep_for(60ms);
        }
      });
      EXPECT_EQ(first_black(*w, 24, look ? &*look : nullptr), "") << "cut " << cut_extent(w->id);
      typing = false;
      typist.join();
      if (look) {
        EXPECT_FALSE(look->colours.empty()) << "no colours of the symbols";
        EXPECT_GT(look->near, 0) << "no symbol on the screen; cut " << cut_extent(w->id);
      }
      if (row.menu) {
        EXPECT_EQ(items_outside_cut(*w), "") << "items outside the menu's cut " << cut_extent(w->id);
      }
    }
    XCloseDisplay(dpy);
  }
}

TEST_F(PetViewOnTheDesktop, without_a_compositor_no_window_shows_black_and_the_menu_cut_holds_every_item) {
  no_picture_without_a_compositor_shows_black(false);
}

TEST_F(PetViewOnTheDesktop, without_a_compositor_no_window_in_a_frame_of_its_window_manager_shows_black) {
  no_picture_without_a_compositor_shows_black(true);
}

// At scale 2 the control panel's fixed size is larger than a 1920x1080 screen: it is
// fitted to the work area and lies wholly on the screen, its title bar included.
TEST_F(PetViewOnTheDesktop, at_scale_2_the_control_panel_is_fitted_to_the_screen) {
  start_app({{"QT_SCALE_FACTOR", "2"}});
  std::optional<RunningApp::XWindow> panel;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& w : app->visible_windows())
          if (app->window_title(w.id).value_or("").find("Control Panel") != std::string::npos) panel = w;
        return panel.has_value();
      },
      20s));
  EXPECT_GE(panel->x, 0);
  EXPECT_GE(panel->y, 0);
  EXPECT_LE(panel->x + panel->width, 1920);
  EXPECT_LE(panel->y + panel->height, 1080);
  EXPECT_GT(panel->width, 1000) << "the panel shrank more than the screen asks";
}

// Under a compositing manager the window is drawn whole, in the default (software)
// configuration: its transparent pixels let the desktop show beside the pet.
TEST_F(PetViewOnTheDesktop, with_a_compositing_manager_the_desktop_shows_through_the_transparent_pixels) {
  auto compositor = app->spawn_tool({"xcompmgr"}, app->home() / "xcompmgr.log");
  ASSERT_TRUE(compositor) << compositor.error();
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  ASSERT_TRUE(app->wait_for_log("[native] compositor running", 10s)) << log_tail();
  const auto& w = *window;
  // The desktop as the compositing manager paints it (its own grey when no
  // wallpaper is set), far from any window; not black, which is what
  // transparent pixels become where no one composes them.
  const auto desktop = screen_colour(1850, 60);
  ASSERT_TRUE(desktop);
  EXPECT_NE(*desktop, Json::array({0, 0, 0}));
  // In the side padding, in the strip above the sprite box, and in the middle of the drawn body.
  std::optional<Json> seen;
  for (const auto& [x, y] : {std::pair{w.x + 6, w.y + w.height / 2}, std::pair{w.x + w.width / 2, w.y + 4}}) {
    EXPECT_TRUE(eventually([&] { return (seen = screen_colour(x, y)) && *seen == *desktop; }, 10s))
        << "screen shows " << (seen ? seen->dump() : "nothing") << " at " << x << "," << y << ", the desktop "
        << desktop->dump();
  }
  const int px = w.x + w.width / 2, py = w.y + 16 + box[1].get<int>() * 2 / 3;
  EXPECT_TRUE(eventually([&] { return (seen = screen_colour(px, py)) && *seen == kSitColour; }, 10s))
      << "screen shows " << (seen ? seen->dump() : "nothing") << " at " << px << "," << py;
  EXPECT_FALSE(app->exit_code());
  compositor->terminate_group(2s);
}

// The shell tells the pet's page where the cursor is only while it is over the window
// (and once as it leaves): moves far from the pet cost the page nothing.
TEST_F(PetViewOnTheDesktop, the_page_hears_of_the_cursor_only_over_its_window) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  auto mouse_to = [&](int x, int y) {
    app->run_xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  };
  mouse_to(1500, 200);
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    window.__told = [];
    return window.__QUILLOW_IPC__.listen('pet-cursor', (at) => window.__told.push(at)).then(() => 1);
  })())JS"));
  auto told = [&] {
    auto r = app->evaluate(kPet, "window.__told");
    return r && r->is_array() ? *r : Json::array();
  };
  for (int i = 0; i < 10; ++i) {
    mouse_to(1500 - i * 40, 200 + i * 20);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(told(), Json::array()) << "moves far from the pet reached its page";

  const int cx = window->x + window->width / 2;
  const int cy = window->y + 16 + box[1].get<int>() * 2 / 3;
  mouse_to(cx, cy);
  Json seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = told();
        return !seen.empty() && seen.back() == Json({{"x", window->width / 2}, {"y", 16 + box[1].get<int>() * 2 / 3}});
      },
      3s))
      << "the page was not told of the cursor over the pet: " << seen.dump();
  // Out to the right (xdotool takes no negative positions).
  mouse_to(window->x + window->width + 300, cy);
  const Json left = Json({{"x", window->width + 300}, {"y", 16 + box[1].get<int>() * 2 / 3}});
  Json after;
  EXPECT_TRUE(eventually(
      [&] {
        after = told();
        return !after.empty() && after.back() == left;
      },
      3s))
      << "no reading as the cursor left: " << after.dump();
  mouse_to(window->x + window->width + 400, cy);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(told().size(), after.size()) << "a move away from the window reached the page";
}

// Without a compositor the shell cuts the pet's window to its own frames: the page,
// told so by the answer to its first cut, sends no more cuts while its pet plays.
TEST_F(PetViewOnTheDesktop, the_page_sends_no_cut_while_the_shell_cuts_the_window_to_its_frames) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  // Every call the page makes leaves it through the channel's transport.
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    const transport = window.qt.webChannelTransport;
    const send = transport.send.bind(transport);
    window.__cuts = 0;
    transport.send = (message) => {
      if (String(message).includes('plugin:window|set_shape')) window.__cuts += 1;
      send(message);
    };
    return 1;
  })())JS"));
  auto cuts = [&] {
    auto r = app->evaluate(kPet, "window.__cuts");
    return r && r->is_number() ? r->get<int>() : -1;
  };
  // The bobbing idle clip changes the pet's outline on every frame (8 a second).
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(cuts(), 0) << "cuts reached the shell while it cut the window to its frames";
  // What the shell answers a cut, through the same transport.
  auto answer = app->evaluate(kPet, "window.__QUILLOW_IPC__.invoke('plugin:window|set_shape', { rects: [] })");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json("frames"));
  EXPECT_EQ(cuts(), 1);
  EXPECT_TRUE(pixel_is(kSitColour));
}

// A clip's frame is drawn by the timer that waits for it: the page's script runs once a
// frame, not once more in an animation frame asked for by that timer.
TEST_F(PetViewOnTheDesktop, the_pet_draws_each_frame_from_its_timer_without_an_animation_frame) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  // The entrance has ended: nothing slides and nothing is dragged.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    const ask = window.requestAnimationFrame.bind(window);
    window.__frames = 0;
    window.__asked = 0;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (this.canvas.dataset.testid === 'pet-canvas') window.__frames += 1;
      return draw.apply(this, args);
    };
    window.requestAnimationFrame = (callback) => {
      window.__asked += 1;
      return ask(callback);
    };
    return 1;
  })())JS"));
  std::this_thread::sleep_for(3s);
  auto counts = app->evaluate(kPet, "[window.__frames, window.__asked]");
  ASSERT_TRUE(counts && counts->is_array()) << (counts ? counts->dump() : counts.error());
  // 8 frames a second.
  EXPECT_GE((*counts)[0].get<int>(), 16) << "the pet's frames were not drawn";
  EXPECT_EQ((*counts)[1].get<int>(), 0) << "animation frames asked for while the pet only played its clips";
}

// Without a compositor the shell cuts the window to each frame in one step: its shape
// changes once a frame drawn, never through a cut between the two frames' outlines.
TEST_F(PetViewOnTheDesktop, without_a_compositor_each_frame_changes_the_windows_shape_once) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  ASSERT_TRUE(app->evaluate(kPet, R"JS((() => {
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    window.__frames = 0;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (this.canvas.dataset.testid === 'pet-canvas') window.__frames += 1;
      return draw.apply(this, args);
    };
    return 1;
  })())JS"));
  const auto frames = [&] {
    auto r = app->evaluate(kPet, "window.__frames");
    return r && r->is_number() ? r->get<int>() : -1;
  };
  Display* dpy = XOpenDisplay(app->display().c_str());
  ASSERT_TRUE(dpy);
  int shape_event = 0, shape_error = 0;
  ASSERT_TRUE(XShapeQueryExtension(dpy, &shape_event, &shape_error));
  XShapeSelectInput(dpy, window->id, ShapeNotifyMask);
  XSync(dpy, False);
  const int frames_before = frames();
  // The bobbing idle clip changes the pet's outline on every frame (8 a second).
  int reshapes = 0;
  for (const auto until = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < until;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == shape_event + ShapeNotify && reinterpret_cast<const XShapeEvent&>(e).kind == ShapeBounding)
        ++reshapes;
    }
    std::this_thread::sleep_for(20ms);
  }
  const int drawn = frames() - frames_before;
  XCloseDisplay(dpy);
  EXPECT_GE(drawn, 16);
  EXPECT_GT(reshapes, 0) << "the window was not cut to its frames";
  EXPECT_LE(reshapes, drawn + 1) << reshapes << " changes of the window's shape for " << drawn << " frames";
}

// The shell keeps what it knows of the pet's window between frames. A window manager
// that starts while the pet plays puts the window into a frame; one that leaves a
// frame's shape to the program (it copies a change only after ten minutes here) shows
// the frame's black wherever the frame keeps an old cut: every later frame's cut must
// reach the frame as well.
TEST_F(PetViewOnTheDesktop, without_a_compositor_a_pet_put_in_a_frame_of_its_window_manager_cuts_the_frame_too) {
  add_fixture_pet();
  auto [box, window] = show_fixture_pet();
  ASSERT_TRUE(window) << app->output() << log_tail();
  ASSERT_TRUE(app->wait_for_log("[native] compositor absent", 5s));
  std::this_thread::sleep_for(1s);  // the pet plays: its window has been cut to many frames
  auto window_manager = start_framing_wm("600000");
  ASSERT_TRUE(window_manager);
  Display* dpy = XOpenDisplay(app->display().c_str());
  ASSERT_TRUE(dpy);
  const auto parent_of = [&](Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return Window(0);
    if (children) XFree(children);
    return parent == root ? Window(0) : parent;
  };
  Window frame = 0;
  ASSERT_TRUE(eventually([&] { return (frame = parent_of(window->id)) != 0; }, 10s)) << "the pet was not framed";
  const auto cut_of = [&](Window w) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering);
    std::vector<std::array<int, 4>> cut;
    for (int i = 0; i < count; ++i) cut.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    std::sort(cut.begin(), cut.end());
    return cut;
  };
  // Both cuts read with the server held, so that no cut of the program falls between.
  int looks = 0, alike = 0, changes = 0;
  std::vector<std::array<int, 4>> last;
  for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; ++looks) {
    XGrabServer(dpy);
    const auto own = cut_of(window->id), framed = cut_of(frame);
    XUngrabServer(dpy);
    XSync(dpy, False);
    alike += own == framed;
    changes += !last.empty() && own != last;
    last = own;
    std::this_thread::sleep_for(30ms);
  }
  XCloseDisplay(dpy);
  EXPECT_GE(changes, 8) << "the window's cut did not follow its frames";
  // A look may fall between the frame's and the window's requests of one cut.
  EXPECT_GE(alike, looks * 9 / 10) << alike << " of " << looks << " looks found the frame cut as the window";
}

}  // namespace
}  // namespace quillow::testing
