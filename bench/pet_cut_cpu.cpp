// CPU of the whole program with a fixture pet playing its 8 fps idle clip on a
// desktop without a compositing manager (each frame cuts the window to its pixels)
// beside the same pet under xcompmgr (windows drawn whole), in one run: without,
// without while the cursor moves over the pet (the cut follows frames, not moves),
// with, and without again. Run under an X server: bench/pet_window_cpu.sh.

#include "fixture_pet.h"
#include "process_cpu.h"
#include "running_app.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

using namespace quillow;
using namespace quillow::testing;

namespace {

double cpu_ticks(const std::vector<pid_t>& pids) {
  double total = 0;
  for (const auto& [pid, ticks] : bench::cpu_ticks_by_process(pids)) total += ticks;
  return total;
}

// CPU percent of one core over `seconds`.
double measure(RunningApp& app, int seconds) {
  const double before = cpu_ticks(app.leftover_processes(true));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double after = cpu_ticks(app.leftover_processes(true));
  return (after - before) / double(sysconf(_SC_CLK_TCK)) / seconds * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  auto started = RunningApp::start({.tray_host = false, .own_display = true});
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  if (!app.wait_for_pages(60s) || !app.wait_until_loaded({"/pet", "/pets"})) {
    std::fprintf(stderr, "no pages\n%s\n", app.output().c_str());
    return 1;
  }
  add_fixture_pet(app, QUILLOW_SOURCE_DIR);
  (void)app.invoke("/pets", "patch_preferences", {{"patch", {{"activePetId", kFixturePetId}, {"petVisible", true}}}});
  (void)app.invoke("/pets", "refresh_current_pet");
  (void)app.invoke("/pets", "hide_control_panel_window");
  if (!app.wait_for_log("[native] reveal-show-ok is_visible=true", 30s) ||
      !app.wait_for_log("[native] compositor absent", 10s)) {
    std::fprintf(stderr, "pet not shown\n");
    return 1;
  }
  std::this_thread::sleep_for(5s);  // the entrance ends, the idle clip plays
  const double without = measure(app, seconds);
  // The cursor back and forth across the pet's window at the default spot.
  std::atomic<bool> moving{true};
  std::atomic<int> moves{0};
  std::thread mover([&] {
    for (int i = 0; moving; ++i, ++moves) {
      const int x = 100 + (i % 40) * 4, y = 1080 - 48 - 120 + (i % 7) * 6;
      app.run_xdotool({"mousemove", std::to_string(x), std::to_string(y)});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const double moving_cpu = measure(app, seconds);
  moving = false;
  mover.join();
  auto compositor = app.spawn_tool({"xcompmgr"}, app.home() / "xcompmgr.log");
  if (!compositor || !app.wait_for_log("[native] compositor running", 10s)) {
    std::fprintf(stderr, "xcompmgr did not take the screen\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);
  const double with = measure(app, seconds);
  compositor->terminate_group(2s);
  std::this_thread::sleep_for(2s);
  const double again = measure(app, seconds);

  std::printf("process tree CPU, fixture pet playing its 8 fps idle clip, percent of one core\n");
  std::printf("  %-46s %6.2f\n", "with a compositor (xcompmgr), drawn whole", with);
  std::printf("  %-46s %6.2f\n", "without a compositor, cut to each frame", without);
  std::printf("  %-46s %6.2f  (%d moves)\n", "without, the cursor moving over the pet", moving_cpu, moves.load());
  std::printf("  %-46s %6.2f\n", "without again, after xcompmgr quit", again);
  return 0;
}
