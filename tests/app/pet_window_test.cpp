// The pet window on a real X server: shown for a ready selection, moved by
// drags that follow the cursor, clicked through while pass-through is on,
// hidden and shown from the tray, pulsed by typing in another window, and
// quit from the tray. The pet is the page's fixture pet with its clips: on a
// desktop without a compositor only its drawn pixels are on the screen, and
// only they can be clicked.

#include "fixture_pet.h"
#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <thread>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPetId = kFixturePetId;
constexpr const char* kPet = "/pet";
constexpr const char* kPanel = "/pets";

// A plain window of our own under the pet, counting the presses it gets.
class PlainWindow {
 public:
  PlainWindow(const std::string& display, int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = ButtonPressMask | KeyPressMask;
    attrs.background_pixel = BlackPixel(dpy_, DefaultScreen(dpy_));
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
    XMapWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  ~PlainWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && win_; }
  unsigned long id() const { return win_; }
  // Presses that arrived since the last call, waiting up to `timeout` for the first.
  int presses(std::chrono::milliseconds timeout) {
    int count = 0;
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
      XSync(dpy_, False);
      XEvent e;
      while (XCheckTypedWindowEvent(dpy_, win_, ButtonPress, &e)) ++count;
      if (count) return count;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return count;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

class PetOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RunningApp::start({.tray_host = true, .own_display = true});
    ASSERT_TRUE(started) << started.error();
    app = std::move(*started);
    ASSERT_TRUE(app->wait_for_pages(60s)) << app->output();
    ASSERT_TRUE(app->wait_until_loaded({kPet, kPanel})) << app->output();
    ASSERT_TRUE(app->wait_for_log("[native] pet-window-prepared", 30s));
  }

  Json ok(const std::string& hash, const std::string& command, const Json& args = Json::object()) {
    auto r = app->invoke(hash, command, args);
    EXPECT_TRUE(r && (*r)["ok"] == true) << command << ": " << (r ? r->dump() : r.error());
    return r && r->contains("value") ? (*r)["value"] : Json();
  }

  void add_fixture_pet() { testing::add_fixture_pet(*app, QUILLOW_SOURCE_DIR); }

  std::optional<Json> saved_position() {
    SQLite::Database db((app->roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READONLY, 5000);
    SQLite::Statement q(db, "SELECT value FROM app_state WHERE key = 'pet_position'");
    if (!q.executeStep()) return std::nullopt;
    return Json::parse(q.getColumn(0).getString());
  }

  // The window the pet view sized around its sprite box, once it is known.
  std::optional<RunningApp::XWindow> pet_window() { return app->window_of_size(size_.first, size_.second); }
  bool window_at(int width, int height, int x, int y) {
    return eventually(
        [&] {
          auto w = app->window_of_size(width, height);
          return w && w->x == x && w->y == y;
        },
        5s);
  }
  bool pet_at(int x, int y) { return window_at(size_.first, size_.second, x, y); }
  // Waits for the pet view to size the window and bring the pet in to the default spot
  // (72 px from the left, its bottom 48 px above the work area's); the entrance ends
  // when the view saves that spot.
  bool pet_entered() {
    auto size = pet_window_size(*app);
    if (!size) return false;
    size_ = *size;
    const int x = 72, y = 1080 - size_.second - 48;
    return eventually(
        [&] {
          auto w = pet_window();
          return w && w->x == x && w->y == y && saved_position() == saved_for(x, y);
        },
        30s);
  }
  // A point on the drawn body of the pet in a window at (x, y): the middle of the sprite
  // box (24 px in from each side, 16 from the top), two thirds down.
  std::pair<int, int> body_at(int x, int y) const {
    return {x + size_.first / 2, y + 16 + (size_.second - 16) * 2 / 3};
  }
  // Where the pet's position is saved for a window at (x, y): the middle of its bottom edge.
  Json saved_for(int x, int y) const { return Json{{"x", x + size_.first / 2.0}, {"y", double(y + size_.second)}}; }
  // The fixture pet selected, come in, and its window moved to (x, y).
  void show_pet_at(int x, int y) {
    add_fixture_pet();
    ok(kPanel, "patch_preferences", {{"patch", {{"activePetId", kPetId}, {"petVisible", true}}}});
    ok(kPet, "refresh_current_pet");
    ASSERT_TRUE(pet_entered()) << app->output();
    ok(kPet, "reset_pet_position", {{"x", x}, {"y", y}});
    ASSERT_TRUE(pet_at(x, y));
  }
  void mouse_to(int x, int y) { app->run_xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}); }

  std::unique_ptr<RunningApp> app;
  std::pair<int, int> size_{0, 0};  // the pet window's, in pixels
};

TEST_F(PetOnTheDesktop, the_pet_is_shown_dragged_clicked_through_hidden_pulsed_and_quit) {
  add_fixture_pet();
  // A plain window beneath the spot where the pet will stand.
  PlainWindow beneath(app->display(), 250, 250, 400, 400);
  ASSERT_TRUE(beneath.ok());

  const auto titled_pet = [&] {
    for (const auto& w : app->visible_windows())
      if (app->window_title(w.id) == "Quillow") return true;
    return false;
  };
  EXPECT_FALSE(titled_pet()) << "shown before a pet was selected";
  Json selection = ok(kPanel, "select_pet", {{"petId", kPetId}});
  ASSERT_EQ(selection["package"]["petId"], kPetId) << selection.dump();
  ASSERT_TRUE(pet_entered()) << app->output();
  // Shown only once the pet view reported a drawn frame for this selection.
  std::vector<std::string> reveals;
  for (const auto& line : app->log_lines())
    if (line.find("reveal-command") != std::string::npos || line.find("reveal-show-ok") != std::string::npos)
      reveals.push_back(line);
  ASSERT_FALSE(reveals.empty());
  EXPECT_NE(reveals.front().find("reveal-command pet_id=" + std::string(kPetId)), std::string::npos) << reveals.front();
  EXPECT_NE(reveals.front().find("frame_ready=true"), std::string::npos) << reveals.front();
  ok(kPet, "reset_pet_position", {{"x", 300}, {"y", 300}});
  ASSERT_TRUE(pet_at(300, 300)) << app->output();
  const auto [body_x, body_y] = body_at(300, 300);

  // Clicks on the pet reach the pet view, until pass-through lets them fall
  // through to the window beneath.
  // The pet view decides pass-through from the pixel under the cursor when
  // the cursor moves; the cursor stays still while the test decides.
  ASSERT_TRUE(
      app->evaluate(kPet, "window.__presses = 0; addEventListener('mousedown', () => window.__presses++, true); 1"));
  mouse_to(body_x, body_y);
  std::this_thread::sleep_for(1s);
  ok(kPet, "set_cursor_passthrough", {{"enabled", false}});
  app->run_xdotool({"click", "1"});
  EXPECT_TRUE(eventually([&] { return app->evaluate(kPet, "window.__presses") == Json(1); }, 5s));
  EXPECT_EQ(beneath.presses(500ms), 0);
  ok(kPet, "set_cursor_passthrough", {{"enabled", true}});
  app->run_xdotool({"click", "1"});
  EXPECT_EQ(beneath.presses(5s), 1) << "the click did not fall through";
  EXPECT_EQ(app->evaluate(kPet, "window.__presses"), Json(1));
  ok(kPet, "set_cursor_passthrough", {{"enabled", false}});
  app->run_xdotool({"click", "1"});
  EXPECT_TRUE(eventually([&] { return app->evaluate(kPet, "window.__presses") == Json(2); }, 5s));
  EXPECT_EQ(beneath.presses(500ms), 0);
  EXPECT_TRUE(pet_window()) << "pass-through never unmaps the window";

  // A drag follows the system cursor, whatever the page says.
  mouse_to(350, 350);
  ok(kPet, "begin_pet_drag", {{"screenX", 0}, {"screenY", 0}});
  mouse_to(450, 420);
  ok(kPet, "drag_pet_window", {{"screenX", 0}, {"screenY", 0}});
  EXPECT_TRUE(pet_at(400, 370));
  ok(kPet, "end_pet_drag", {{"anchor", {0, 0, size_.first, size_.second}}});
  EXPECT_EQ(saved_position(), saved_for(400, 370));

  // Reset keeps the pet inside the primary work area.
  const int right = 1920 - size_.first;
  ok(kPet, "reset_pet_position", {{"x", 5000}, {"y", 100}});
  EXPECT_TRUE(pet_at(right, 100));

  // Typing in another window pulses only the pet window.
  for (const char* hash : {kPet, kPanel})
    ASSERT_TRUE(app->evaluate(
        hash,
        "window.__pulses = 0; window.__QUILLOW_IPC__.listen('typing-pulse', () => window.__pulses++).then(() => 1)"));
  ASSERT_TRUE(app->set_input_focus(beneath.id()));
  app->run_xdotool({"key", "--window", std::to_string(beneath.id()), "a", "b"});
  EXPECT_TRUE(eventually(
      [&] {
        auto n = app->evaluate(kPet, "window.__pulses");
        return n && n->is_number() && *n >= 2;
      },
      5s))
      << "no typing pulse";
  EXPECT_EQ(app->evaluate(kPanel, "window.__pulses"), Json(0));

  // Hidden by the user, brought back by a left click on the tray icon.
  ok(kPanel, "set_pet_visible", {{"visible", false}});
  EXPECT_TRUE(eventually([&] { return !pet_window(); }, 5s));
  if (app->tray_host_running()) {
    std::optional<RunningApp::XWindow> icon;
    ASSERT_TRUE(eventually([&] { return (icon = app->tray_icon_window()).has_value(); }, 10s));
    mouse_to(icon->x + icon->width / 2, icon->y + icon->height / 2);
    app->run_xdotool({"click", "1"});
    EXPECT_TRUE(pet_at(right, 100)) << "the tray click did not bring the pet back";
    EXPECT_EQ(ok(kPanel, "get_pet_visible"), true);

    // The left click opened the tray menu too: its last item quits, and the
    // program ends with 0.
    std::this_thread::sleep_for(500ms);
    app->run_xdotool({"key", "Up", "Return"});
  } else {
    // The pet view answers at once: the program may end before the request's answer arrives.
    (void)app->invoke(kPanel, "request_pet_exit");
  }
  auto code = app->wait_for_exit(20s);
  ASSERT_TRUE(code) << "still running after quit\n"
                    << [&] {
                         std::string all;
                         for (const auto& l : app->log_lines()) all += l + "\n";
                         return all;
                       }();
  EXPECT_EQ(*code, 0);
}

// Without a compositor only what the pet view draws is on the screen: a pet whose
// clips are missing would be a window of nothing. The view never asks for it to be
// shown, and the window stays unmapped once the view has read the empty clip list.
TEST_F(PetOnTheDesktop, a_pet_without_clips_is_never_shown) {
  constexpr const char* kBare = "3d6f0a4e-8b1c-4f2a-9e7d-5c4b3a291807";
  {
    SQLite::Database db((app->roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(
        db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Bare', 'adopted', 1, 1)");
    insert.bind(1, kBare);
    insert.exec();
  }
  ok(kPanel, "patch_preferences", {{"patch", {{"activePetId", kBare}, {"petVisible", true}}}});
  ok(kPet, "refresh_current_pet");
  const auto traced = [&](const std::string& text) {
    return std::ranges::any_of(app->log_lines(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  ASSERT_TRUE(eventually(
      [&] {
        return traced(R"("event":"clip-catalog-loaded","petId":")" + std::string(kBare)) ||
               traced(R"("event":"clip-catalog-error","petId":")" + std::string(kBare));
      },
      30s))
      << app->output();
  EXPECT_FALSE(traced("reveal-command pet_id=" + std::string(kBare)));
  for (const auto& w : app->visible_windows())
    EXPECT_NE(app->window_title(w.id), "Quillow") << "an empty pet window is shown";
}

// Sizes and places no screen can show are refused by the real program, which goes on
// answering with the pet where it was.
TEST_F(PetOnTheDesktop, hostile_sizes_and_places_are_refused_and_the_pet_stays) {
  show_pet_at(600, 500);
  const std::pair<const char*, Json> refused[] = {
      {"set_pet_window_size", {{"width", 16000}, {"height", 16000}}},
      {"set_pet_window_size", {{"width", 70000}, {"height", 70000}}},
      {"set_pet_window_size", {{"width", 1e308}, {"height", 1e308}}},
      {"move_pet_window_origin", {{"x", 1e308}, {"y", 1e308}}},
      {"move_pet_window_origin", {{"x", -40000}, {"y", 0}}},
      // On the screen, yet showing only padding or the sprite's far corner.
      {"move_pet_window_origin", {{"x", 1900}, {"y", 1000}}},
      {"move_pet_window_origin", {{"x", -252}, {"y", -220}}},
  };
  for (const auto& [command, args] : refused) {
    auto r = app->invoke(kPet, command, args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], false) << command << " " << args.dump() << " answered " << r->dump();
  }
  // Full screen, then smaller than the padding: raised to 64 x 32 on the pet's feet.
  ok(kPet, "set_pet_window_size", {{"width", 1920}, {"height", 1080}});
  ok(kPet, "set_pet_window_size", {{"width", 1}, {"height", 1}});
  EXPECT_TRUE(window_at(64, 32, int(std::lround(600 + size_.first / 2.0 - 32)), 500 + size_.second - 32))
      << app->output();
  ok(kPet, "set_pet_window_size", {{"width", size_.first}, {"height", size_.second}});
  ok(kPet, "save_pet_position");
  EXPECT_TRUE(pet_at(600, 500)) << app->output();
  EXPECT_EQ(saved_position(), saved_for(600, 500));
  EXPECT_FALSE(app->exit_code()) << "the program ended";
}

// At the top of the screen a bigger pet is pushed down into the work area; sized back,
// it stands where it stood.
TEST_F(PetOnTheDesktop, sizing_up_and_back_at_the_top_edge_returns_the_pet) {
  show_pet_at(800, 0);
  const auto [width, height] = size_;
  ok(kPet, "set_pet_window_size", {{"width", width + 200}, {"height", height + 200}});
  EXPECT_TRUE(window_at(width + 200, height + 200, 700, 0)) << app->output();
  ok(kPet, "set_pet_window_size", {{"width", width}, {"height", height}});
  EXPECT_TRUE(pet_at(800, 0)) << app->output();
}

// A panel that takes the lower part of the screen (the work area shrinks)
// must not leave the pet beneath it: the window is moved inside at once.
TEST_F(PetOnTheDesktop, a_shrinking_work_area_moves_the_pet_inside) {
  show_pet_at(900, 800);

  // What a window manager announces when a panel takes the bottom 480 rows.
  Display* dpy = XOpenDisplay(app->display().c_str());
  ASSERT_TRUE(dpy);
  const Window root = DefaultRootWindow(dpy);
  const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
  const Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", False);
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  const Window wm = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XChangeProperty(dpy, wm, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&wm), 1);
  XChangeProperty(dpy, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&wm), 1);
  const long atoms[] = {static_cast<long>(workarea)};
  XChangeProperty(dpy, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms), 1);
  XSync(dpy, False);
  std::this_thread::sleep_for(300ms);
  const long area[] = {0, 0, 1920, 600};
  XChangeProperty(dpy, root, workarea, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(area),
                  4);
  XSync(dpy, False);
  EXPECT_TRUE(pet_at(900, 600 - size_.second)) << "the pet stayed under the panel\n" << app->output();
  XCloseDisplay(dpy);
  EXPECT_TRUE(app->wait_for_log("[native] pet-window-reclamped x=900", 5s));
  EXPECT_EQ(saved_position(), saved_for(900, 600 - size_.second));
}

// The panel starting games while the pet window saves, moves and sets its
// pass-through, all at once with the pet hidden: a third window is answered
// throughout, and the program still ends on a quit signal.
TEST_F(PetOnTheDesktop, games_begun_beside_pet_window_commands_never_freeze_the_program) {
  constexpr const char* kBubble = "/bubble";
  ASSERT_TRUE(app->wait_until_loaded({kBubble})) << app->output();
  // Runs `calls` in the page, `lanes` at a time, until the loop time is up;
  // counts what was answered in window.__busy.
  const auto start_loops = [&](const std::string& hash, const Json& calls, int lanes) {
    const std::string script =
        "(() => { const calls = " + calls.dump() +
        "; const end = Date.now() + 20000; window.__busy = {answered: 0, lanes: " + std::to_string(lanes) +
        "};"
        " for (let lane = 0; lane < " +
        std::to_string(lanes) +
        "; lane++) (async () => {"
        "   for (let i = lane; Date.now() < end; i++) {"
        "     const [command, args] = calls[i % calls.length];"
        "     await window.__QUILLOW_IPC__.invoke(command, args).catch(() => null);"
        "     window.__busy.answered++;"
        "   }"
        "   window.__busy.lanes--;"
        " })();"
        " return true; })()";
    auto started = app->evaluate(hash, script);
    ASSERT_TRUE(started) << started.error();
  };
  start_loops(kPanel, Json::array({Json::array({"begin_hide_seek", Json::object()})}), 4);
  start_loops(kPet,
              Json::array({Json::array({"save_pet_position", Json::object()}),
                           Json::array({"move_pet_window_origin", {{"x", 300}, {"y", 300}}}),
                           Json::array({"set_cursor_passthrough", {{"enabled", false}}})}),
              4);

  const auto loops_done = [&](const std::string& hash) {
    auto left = app->evaluate(hash, "window.__busy.lanes", 2s);
    return left && *left == 0;
  };
  int pings = 0;
  const std::string ping = "window.__QUILLOW_IPC__.invoke('get_pet_visible').then(v => ({ok: true, value: v}))";
  while (!(loops_done(kPanel) && loops_done(kPet))) {
    // A bound for a hang, not a measure of speed.
    auto answer = app->evaluate(kBubble, ping, 2s);
    ASSERT_TRUE(answer && (*answer)["ok"] == true)
        << "no answer after " << pings << " pings: " << (answer ? answer->dump() : answer.error()) << "\n"
        << app->output();
    ++pings;
    std::this_thread::sleep_for(100ms);
  }
  for (const char* hash : {kPanel, kPet}) {
    auto answered = app->evaluate(hash, "window.__busy.answered", 2s);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_GT(answered->get<int>(), 4) << hash;
  }
  EXPECT_FALSE(app->exit_code()) << "the program ended\n" << app->output();
  ::kill(app->program_pid(), SIGTERM);
  EXPECT_EQ(app->wait_for_exit(20s), 0) << "a quit signal did not end it\n" << app->output();
}

// Under a window manager that puts windows into frames of their own size, a click the
// pet's window lets through reaches the window beneath, not the frame. The hardest case:
// with a compositor the window is not cut, and in hide-and-seek it covers the screen,
// transparent to the mouse; the window manager starts during the game and frames the
// window where it stands, with no new word from the page.
TEST_F(PetOnTheDesktop, under_a_window_manager_that_frames_windows_clicks_fall_through_the_frame) {
  PlainWindow beneath(app->display(), 250, 250, 400, 400);
  ASSERT_TRUE(beneath.ok());
  add_fixture_pet();
  fs::copy(fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips/hide_seek", app->pets_dir() / kPetId / "hide_seek",
           fs::copy_options::recursive);
  ok(kPanel, "patch_preferences", {{"patch", {{"activePetId", kPetId}, {"petVisible", true}}}});
  ok(kPet, "refresh_current_pet");
  ASSERT_TRUE(pet_entered()) << app->output();
  auto compositor = app->spawn_tool({"xcompmgr"}, app->home() / "xcompmgr.log");
  ASSERT_TRUE(compositor) << compositor.error();
  ASSERT_TRUE(app->wait_for_log("[native] compositor running", 10s));
  mouse_to(270, 270);  // on the window beneath, off the pet
  ok(kPet, "begin_hide_seek");
  const auto game_window = [&]() -> std::optional<RunningApp::XWindow> {
    for (const auto& w : app->visible_windows())
      if (app->window_title(w.id) == "Quillow" && w.width >= 1920) return w;
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return game_window().has_value(); }, 10s)) << "no hide-and-seek window";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(beneath.presses(0ms), 0);
  app->run_xdotool({"click", "1"});
  ASSERT_EQ(beneath.presses(3s), 1) << "no click fell through the game's window";

  auto wm = app->spawn_tool({QUILLOW_FRAMING_WM, "60"}, app->home() / "framing-wm.log");
  ASSERT_TRUE(wm) << wm.error();
  // Framed, and the frame takes input nowhere once the program has heard of it.
  const auto frame_input = [&]() -> std::optional<int> {
    auto w = game_window();
    Display* dpy = XOpenDisplay(app->display().c_str());
    if (!w || !dpy) return std::nullopt;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<int> rects;
    if (XQueryTree(dpy, w->id, &root, &parent, &children, &count) && parent != root) {
      int n = 0, ordering = 0;
      if (XRectangle* r = XShapeGetRectangles(dpy, parent, ShapeInput, &n, &ordering)) XFree(r);
      rects = n;
    }
    if (children) XFree(children);
    XCloseDisplay(dpy);
    return rects;
  };
  ASSERT_TRUE(eventually([&] { return frame_input().has_value(); }, 10s)) << "the game's window was not framed";
  EXPECT_TRUE(eventually([&] { return frame_input() == 0; }, 5s)) << "its frame takes input";
  app->run_xdotool({"click", "1"});
  EXPECT_EQ(beneath.presses(3s), 1) << "the frame took the click";
  compositor->terminate_group(2s);
}

}  // namespace
}  // namespace quillow::testing
