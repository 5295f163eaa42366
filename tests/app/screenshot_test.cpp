// Screenshots on a real X server: a known pattern on the screen is what the
// editor receives; a pinned selection opens the pin window at its size; a
// copy leaves a PNG on the clipboard; a save through the file dialog writes
// a PNG file and leaves the files beside it alone; the global shortcut opens
// the editor once per session.

#include "running_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEditor = "/screenshot";
constexpr const char* kMenu = "/pet-menu";

// Solid colour blocks of our own, kept above the desktop.
class ColourBlocks {
 public:
  struct Block {
    int x, y, width, height;
    unsigned long rgb;
  };
  ColourBlocks(const std::string& display, const std::vector<Block>& blocks) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    for (const auto& b : blocks) {
      XSetWindowAttributes attrs{};
      attrs.override_redirect = True;
      attrs.background_pixel = b.rgb;  // 24-bit TrueColor: the pixel is 0xRRGGBB
      const Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), b.x, b.y, b.width, b.height, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
      XMapRaised(dpy_, w);
    }
    XSync(dpy_, False);
  }
  ~ColourBlocks() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  Display* dpy_ = nullptr;
};

// In the editor page: the pending capture's size, scale and a few pixels.
constexpr const char* kReadCapture = R"JS((async () => {
  const p = await window.__QUILLOW_IPC__.invoke('get_screenshot_payload', {});
  if (!p) return null;
  const img = new Image();
  img.src = p.imageDataUrl;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
  return {width: c.width, height: c.height, scale: p.scaleFactor, prefix: p.imageDataUrl.slice(0, 22),
          points: [at(20, 20), at(1900, 20), at(20, 1060), at(1900, 1060), at(300, 540)]};
})())JS";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height from a PNG's header, or nothing when it is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RunningApp::start({.tray_host = false, .own_display = true});
    ASSERT_TRUE(started) << started.error();
    app = std::move(*started);
    ASSERT_TRUE(app->wait_for_pages(60s)) << app->output();
    ASSERT_TRUE(app->wait_until_loaded({kEditor, kMenu})) << app->output();
  }

  Json ok(const std::string& hash, const std::string& command, const Json& args = Json::object()) {
    auto r = app->invoke(hash, command, args);
    EXPECT_TRUE(r && (*r)["ok"] == true) << command << ": " << (r ? r->dump() : r.error());
    return r && r->contains("value") ? (*r)["value"] : Json();
  }

  // Starts a session; the editor draws the capture and shows itself over the
  // monitor. The capture as the editor received it.
  Json start_and_show() {
    EXPECT_TRUE(ok(kMenu, "start_screenshot").is_null());
    EXPECT_TRUE(eventually([&] { return editor_shown(); }, 20s)) << "the editor covers the monitor\n" << app->output();
    auto capture = app->evaluate(kEditor, kReadCapture, 20s);
    return capture ? *capture : Json();
  }

  bool editor_shown() {
    auto w = app->window_of_size(1920, 1080);
    return w && w->x == 0 && w->y == 0;
  }

  void drag(int x0, int y0, int x1, int y1) {
    auto at = [](int v) { return std::to_string(v); };
    app->run_xdotool({"mousemove", "--sync", at(x0), at(y0)});
    app->run_xdotool({"mousedown", "1"});
    app->run_xdotool({"mousemove", "--sync", at((x0 + x1) / 2), at((y0 + y1) / 2)});
    app->run_xdotool({"mousemove", "--sync", at(x1), at(y1)});
    app->run_xdotool({"mouseup", "1"});
  }

  // Clicks the editor's toolbar button with this title.
  void press(const std::string& title) {
    Json box;
    ASSERT_TRUE(eventually(
        [&] {
          auto r = app->evaluate(
              kEditor,
              "(() => { const b = document.querySelector('.screenshot-toolbar button[title=" + Json(title).dump() +
                  "]'); if (!b) return null; const r = b.getBoundingClientRect(); "
                  "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
          if (!r || r->is_null()) return false;
          box = *r;
          return true;
        },
        5s))
        << title;
    app->run_xdotool({"mousemove", "--sync", box[0].dump(), box[1].dump()});
    app->run_xdotool({"click", "1"});
  }

  // The grab is taken off the main thread after setup: presses until it answers.
  bool press_shortcut_until_the_editor_shows() {
    return eventually(
        [&] {
          if (!editor_shown()) app->run_xdotool({"key", "ctrl+shift+s"});
          return eventually([&] { return editor_shown(); }, 2s);
        },
        30s, 10ms);
  }

  // Presses Save for the selection: the editor goes and the file dialog opens.
  std::optional<RunningApp::XWindow> open_save_dialog() {
    std::vector<unsigned long> before;
    for (const auto& w : app->visible_windows()) before.push_back(w.id);
    press("Save as PNG");
    std::optional<RunningApp::XWindow> dialog;
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& w : app->visible_windows())
            if (std::ranges::find(before, w.id) == before.end()) dialog = w;
          return dialog.has_value();
        },
        15s))
        << app->output();
    EXPECT_TRUE(eventually([&] { return !editor_shown(); }, 10s));
    std::this_thread::sleep_for(500ms);  // the dialog settles its first layout
    return dialog;
  }

  // Types `target` into the dialog and confirms; true once a PNG is there.
  bool save_as(const RunningApp::XWindow& dialog, const fs::path& target) {
    if (!app->set_input_focus(dialog.id)) return false;
    app->run_xdotool({"key", "--clearmodifiers", "ctrl+a"});
    app->run_xdotool({"type", "--delay", "20", target.string()});
    app->run_xdotool({"key", "Return"});
    return eventually([&] { return png_size(file_text(target)).has_value(); }, 15s);
  }

  int run(const std::vector<std::string>& argv, const fs::path& output) { return app->run_tool(argv, output); }

  std::string pixel(const fs::path& png, int x, int y) {
    const auto out = png.string() + ".pixel";
    fs::remove(out);
    if (run({"convert", png.string(), "-format", "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]",
             "info:"},
            out) != 0)
      return "?";
    return file_text(out).substr(0, 6);
  }

  std::unique_ptr<RunningApp> app;
};

TEST_F(Screenshots, the_editor_gets_the_screen_and_pins_copies_and_saves_selections) {
  const fs::path work = app->home() / "screens";
  fs::create_directories(work);
  ASSERT_EQ(run({"xsetroot", "-solid", "#336699"}, work / "xsetroot.log"), 0);
  ColourBlocks blocks(app->display(), {{0, 0, 200, 150, 0xff0000},
                                       {1720, 0, 200, 150, 0x00ff00},
                                       {0, 930, 200, 150, 0x0000ff},
                                       {1720, 930, 200, 150, 0xffff00}});
  ASSERT_TRUE(blocks.ok());

  // The capture is the whole monitor at its physical size, pixel for pixel.
  Json capture = start_and_show();
  ASSERT_TRUE(capture.is_object()) << app->output();
  EXPECT_EQ(capture["width"], 1920);
  EXPECT_EQ(capture["height"], 1080);
  EXPECT_EQ(capture["scale"], 1.0);
  EXPECT_EQ(capture["prefix"], "data:image/png;base64,");
  EXPECT_EQ(capture["points"],
            Json::parse("[[255,0,0,255],[0,255,0,255],[0,0,255,255],[255,255,0,255],[51,102,153,255]]"));
  // A start while the editor is open changes nothing.
  EXPECT_TRUE(ok(kMenu, "start_screenshot").is_null());
  EXPECT_EQ(app->evaluate(kEditor, kReadCapture)->at("points"), capture["points"]);

  // Pin: the pin window sits on the selection at its size (scale 1).
  drag(100, 80, 500, 380);
  press("Pin on desktop");
  ASSERT_TRUE(eventually(
      [&] {
        auto w = app->window_of_size(400, 300);
        return w && w->x == 100 && w->y == 80;
      },
      10s))
      << app->output();
  EXPECT_TRUE(eventually([&] { return !editor_shown(); }, 10s));

  // Copy (a double click in the selection): a PNG of it on the clipboard.
  capture = start_and_show();
  ASSERT_TRUE(capture.is_object());
  drag(1730, 940, 1890, 1000);
  app->run_xdotool({"mousemove", "--sync", "1810", "960"});
  app->run_xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(eventually([&] { return !editor_shown(); }, 10s));
  const fs::path clip = work / "clip.png";
  ASSERT_TRUE(eventually(
      [&] {
        fs::remove(clip);
        return run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, clip) == 0 &&
               png_size(file_text(clip));
      },
      10s));
  EXPECT_EQ(png_size(file_text(clip)), (std::pair<std::uint32_t, std::uint32_t>{160, 60}));
  EXPECT_EQ(pixel(clip, 10, 10), "FFFF00");

  // Save: the file dialog opens; the path typed there gets the PNG.
  capture = start_and_show();
  ASSERT_TRUE(capture.is_object());
  drag(0, 930, 120, 1020);
  auto dialog = open_save_dialog();
  ASSERT_TRUE(dialog);
  const fs::path target = work / "saved-shot.png";
  // A file of the user's own beside it, named as a temporary would be, stays;
  // the save adds its picture and nothing else.
  std::ofstream(work / "saved-shot.png.tmp", std::ios::binary) << "the user's own";
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(work)) found.insert(entry.path().filename().string());
    return found;
  };
  auto expected_names = names();
  expected_names.insert("saved-shot.png");
  ASSERT_TRUE(save_as(*dialog, target)) << app->output();
  EXPECT_EQ(names(), expected_names);
  EXPECT_EQ(file_text(work / "saved-shot.png.tmp"), "the user's own");
  EXPECT_EQ(png_size(file_text(target)), (std::pair<std::uint32_t, std::uint32_t>{120, 90}));
  EXPECT_EQ(pixel(target, 5, 5), "0000FF");

  // Escape cancels; the next start captures again.
  capture = start_and_show();
  ASSERT_TRUE(capture.is_object());
  app->run_xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !editor_shown(); }, 10s));
  capture = start_and_show();
  EXPECT_TRUE(capture.is_object());
}

// The save dialog blocks no window: a capture the shortcut starts while it
// is open gets an editor that takes a drag and its own Escape, and the
// dialog then still saves the earlier selection.
TEST_F(Screenshots, a_capture_started_while_the_save_dialog_is_open_gets_a_working_editor) {
  ASSERT_TRUE(app->wait_for_log("[native] zonel-setup-enter", 30s));
  const fs::path work = app->home() / "screens";
  fs::create_directories(work);
  ColourBlocks blocks(app->display(), {{0, 930, 200, 150, 0x0000ff}});
  ASSERT_TRUE(blocks.ok());
  ASSERT_TRUE(start_and_show().is_object());
  drag(0, 930, 120, 1020);
  auto dialog = open_save_dialog();
  ASSERT_TRUE(dialog);

  ASSERT_TRUE(press_shortcut_until_the_editor_shows()) << app->output();
  auto hint = [&] {
    auto r = app->evaluate(kEditor, "document.querySelector('.screenshot-hint')?.textContent ?? ''");
    return r ? r->get<std::string>() : std::string();
  };
  ASSERT_TRUE(eventually([&] { return hint().starts_with("Drag to select"); }, 10s)) << hint();
  drag(300, 200, 700, 500);
  EXPECT_TRUE(eventually([&] { return hint().starts_with("Selection ready"); }, 10s)) << hint();
  app->run_xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !editor_shown(); }, 10s)) << "Escape reaches the editor";
  auto still_open = [&] {
    for (const auto& w : app->visible_windows())
      if (w.id == dialog->id) return true;
    return false;
  };
  ASSERT_TRUE(still_open()) << "the dialog stays until it is answered";

  const fs::path target = work / "saved-later.png";
  ASSERT_TRUE(save_as(*dialog, target)) << app->output();
  EXPECT_EQ(png_size(file_text(target)), (std::pair<std::uint32_t, std::uint32_t>{120, 90}));
  EXPECT_EQ(pixel(target, 5, 5), "0000FF");
  EXPECT_TRUE(eventually([&] { return !still_open(); }, 10s));
}

// An open save dialog holds a worker: quitting must still end the program.
TEST_F(Screenshots, the_program_ends_while_a_save_dialog_is_open) {
  ASSERT_TRUE(start_and_show().is_object());
  drag(100, 100, 400, 300);
  ASSERT_TRUE(open_save_dialog());
  (void)app->invoke(kMenu, "finish_pet_exit");
  auto code = app->wait_for_exit(30s);
  ASSERT_TRUE(code) << "still running\n" << app->output();
  EXPECT_EQ(*code, 0);
}

TEST_F(Screenshots, the_shortcut_opens_the_editor_and_a_press_during_the_session_is_ignored) {
  ASSERT_TRUE(app->wait_for_log("[native] zonel-setup-enter", 30s));
  Json first;
  ASSERT_TRUE(press_shortcut_until_the_editor_shows()) << app->output();
  auto payload = [&] {
    auto r = app->invoke(kEditor, "get_screenshot_payload");
    return r && (*r)["ok"] == true ? (*r)["value"] : Json();
  };
  first = payload();
  ASSERT_TRUE(first.is_object());
  // A second capture now would show the editor itself: the image stays the same.
  ASSERT_EQ(app->run_xdotool({"key", "ctrl+shift+s"}), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(payload(), first);
  EXPECT_TRUE(editor_shown());
  app->run_xdotool({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !editor_shown(); }, 10s));
  ASSERT_EQ(app->run_xdotool({"key", "ctrl+shift+s"}), 0);
  EXPECT_TRUE(eventually([&] { return editor_shown(); }, 20s)) << "a new session after the cancel";
}

}  // namespace
}  // namespace quillow::testing
