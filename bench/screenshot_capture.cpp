// Time from a screenshot start (the command, and the global shortcut pressed
// with xdotool) to the editor showing the capture, on a 1920x1080 and a
// 3840x2160 Xvfb screen. Baselines of the same run: a plain
// grab of the root window encoded as PNG by ImageMagick (`import -window
// root`), and the round trip of a command that does nothing.
// Run: bench/screenshot_bench.sh [rounds].

#include "running_app.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace quillow;
using namespace quillow::testing;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the list by value, so sorting leaves the caller's figures in round order. An even count
// gives the upper of the two middle values, not their mean: for 4 rounds it picks index 2, the
// third smallest. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times in milliseconds. A counted round adds one entry to each list, so the same index means the
// same round in all five.
struct Figures {
  std::vector<double> import_root, round_trip, command, shown, shortcut;
};

// Starts a program on a display of the given size and appends one entry per counted round to
// `out`. The first failed step ends it with false, and `out` then keeps the rounds finished before
// it.
bool run_screen(int width, int height, int rounds, Figures& out) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  auto started = RunningApp::start({.tray_host = false, .own_display = true, .screen = screen});
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return false;
  }
  auto& app = **started;
  if (!app.wait_for_pages(60s) || !app.wait_until_loaded({"/screenshot", "/pet-menu"})) {
    std::fprintf(stderr, "pages did not load\n%s\n", app.output().c_str());
    return false;
  }
  const auto scratch = app.home() / "bench.png";
  app.run_tool({"xsetroot", "-solid", "#336699"}, app.home() / "xsetroot.log");
  // The editor counts as shown when a window exactly as large as the screen sits at the origin;
  // the same test negated tells that it has closed.
  auto shown = [&] {
    auto w = app.window_of_size(width, height);
    return w && w->x == 0 && w->y == 0;
  };
  // Runs rounds + 1 passes, since pass 0 is measured but not kept: 5 rounds mean 6 passes.
  for (int round = 0; round <= rounds; ++round) {
    auto t = Clock::now();
    if (app.run_tool({"import", "-window", "root", "png:" + scratch.string()}, app.home() / "import.log") != 0)
      return false;
    const double import_ms = ms_since(t);

    t = Clock::now();
    (void)app.invoke("/pet-menu", "get_screenshot_payload");
    const double trip_ms = ms_since(t);

    t = Clock::now();
    auto answer = app.invoke("/pet-menu", "start_screenshot");
    const double command_ms = ms_since(t);
    if (!answer || (*answer)["ok"] != true) {
      std::fprintf(stderr, "start_screenshot: %s\n", answer ? answer->dump().c_str() : answer.error().c_str());
      return false;
    }
    if (!eventually(shown, 30s, 2ms)) {
      std::fprintf(stderr, "the editor never showed\n%s\n", app.output().c_str());
      return false;
    }
    // `t` still dates from before the command, so this figure includes `command_ms` and is not the
    // extra time after the answer.
    const double shown_ms = ms_since(t);
    (void)app.invoke("/screenshot", "finish_screenshot", {{"input", {{"action", "cancel"}}}});
    // The editor must be gone before the shortcut is pressed; a window left from the command would
    // satisfy `shown` at once and give a time near zero.
    if (!eventually([&] { return !shown(); }, 10s, 10ms)) return false;
    // The clock starts before xdotool is launched, so the shortcut's figure includes the tool's
    // own start.
    t = Clock::now();
    app.run_xdotool({"key", "ctrl+shift+s"});
    if (!eventually(shown, 30s, 2ms)) {
      std::fprintf(stderr, "the shortcut never showed the editor\n%s\n", app.output().c_str());
      return false;
    }
    const double shortcut_ms = ms_since(t);
    (void)app.invoke("/screenshot", "finish_screenshot", {{"input", {{"action", "cancel"}}}});
    // Also keeps the editor out of the next round's `import` grab.
    if (!eventually([&] { return !shown(); }, 10s, 10ms)) return false;
    if (round == 0) continue;  // warm-up: the engine's first decode of a large image
    out.import_root.push_back(import_ms);
    out.round_trip.push_back(trip_ms);
    out.command.push_back(command_ms);
    out.shown.push_back(shown_ms);
    out.shortcut.push_back(shortcut_ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument of 0, a negative one or text that is no number becomes 1 round, so the medians
  // have at least one value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("%-11s %16s %16s %18s %18s %18s\n", "screen", "import -window", "command trip", "start answered",
              "editor shows it", "shortcut to");
  std::printf("%-11s %16s %16s %18s %18s %18s\n", "", "root (baseline)", "(baseline)", "(capture + PNG)",
              "(start to shown)", "editor shown");
  // Each size gets its own program and empty figures. If the second size fails, the first one's
  // row is already printed and the exit code is 1.
  for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    Figures f;
    if (!run_screen(w, h, rounds, f)) return 1;
    std::printf("%4dx%-6d %13.0f ms %13.1f ms %15.0f ms %15.0f ms %15.0f ms\n", w, h, median(f.import_root),
                median(f.round_trip), median(f.command), median(f.shown), median(f.shortcut));
  }
  std::printf("medians of %d rounds after one warm-up round\n", rounds);
  return 0;
}
