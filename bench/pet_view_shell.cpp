// CPU and memory of the whole program (its process and the web engine's helpers)
// with a fixture pet on the desktop playing its clips, beside a baseline phase of the
// same run: the program idle with the pet hidden. Phases: idle clips playing, the
// cursor moving over and around the pet, the pet asleep; then the proportional memory
// (PSS) after the first minute of play and after the whole play time.
// Run under an X server: bench/pet_view_shell.sh.

#include "process_cpu.h"
#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace quillow;
using namespace quillow::testing;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPetId = "6b2f3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

using bench::cpu_ticks_by_process;

double pss_mib(const std::vector<pid_t>& pids) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        kib += std::stod(line.substr(4));
        break;
      }
    }
  }
  return kib / 1024.0;
}

// A helper process that starts inside the window counts from 0; one that ends
// inside it is left out (its last ticks cannot be read).
double measure(RunningApp& app, int seconds, const std::function<void(std::chrono::steady_clock::time_point)>& during) {
  const auto before = cpu_ticks_by_process(app.leftover_processes(true));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (during) during(until);
  std::this_thread::sleep_until(until);
  const auto after = cpu_ticks_by_process(app.leftover_processes(true));
  double used = 0;
  for (const auto& [pid, ticks] : after) {
    auto it = before.find(pid);
    used += ticks - (it == before.end() ? 0.0 : it->second);
  }
  return used / double(sysconf(_SC_CLK_TCK)) / seconds * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int play_minutes = argc > 2 ? std::atoi(argv[2]) : 10;
  auto started = RunningApp::start({.tray_host = false, .own_display = true});
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  if (!app.wait_for_pages(60s)) {
    std::fprintf(stderr, "no pages\n%s\n", app.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(5s);
  {
    SQLite::Database db((app.roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(
        db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, kPetId);
    insert.exec();
  }
  const fs::path fixtures = fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips";
  for (const char* key : {"sit_idle", "lick_paw", "sleep_loop"}) {
    fs::create_directories(app.pets_dir() / kPetId);
    fs::copy(fixtures / key, app.pets_dir() / kPetId / key, fs::copy_options::recursive);
  }
  (void)app.invoke("/pets", "hide_control_panel_window");
  (void)app.invoke("/pets", "patch_preferences",
                   {{"patch", {{"activePetId", kPetId}, {"petVisible", false}, {"sleepAfterSeconds", 18000}}}});
  (void)app.invoke("/pets", "refresh_current_pet");
  std::this_thread::sleep_for(3s);
  const double baseline = measure(app, std::min(seconds, 30), nullptr);

  (void)app.invoke("/pets", "set_pet_visible", {{"visible", true}});
  if (!app.wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) {
    std::fprintf(stderr, "pet not shown\n%s\n", app.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s);
  const double playing = measure(app, seconds, nullptr);
  const auto windows = app.visible_windows();
  int px = 72, py = 800, pw = 200, ph = 200;
  for (const auto& w : windows) {
    if (w.x == 72) {
      px = w.x, py = w.y, pw = w.width, ph = w.height;
    }
  }
  const double moving = measure(app, seconds / 2, [&](auto until) {
    for (int step = 0; std::chrono::steady_clock::now() < until; ++step) {
      const double a = step * 0.05;
      const int x = px + pw / 2 + int(pw * 0.8 * std::cos(a)), y = py + ph / 2 + int(ph * 0.8 * std::sin(a));
      app.run_xdotool({"mousemove", std::to_string(x), std::to_string(y)});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  app.run_xdotool({"mousemove", "1500", "100"});
  (void)app.invoke("/pets", "patch_preferences", {{"patch", {{"sleepAfterSeconds", 5}}}});
  std::this_thread::sleep_for(10s);
  const double asleep = measure(app, seconds, nullptr);
  (void)app.invoke("/pets", "patch_preferences", {{"patch", {{"sleepAfterSeconds", 18000}}}});

  std::printf("process tree CPU, percent of one core (%zu processes)\n", app.leftover_processes(true).size());
  std::printf("  %-46s %6.2f\n", "baseline: program idle, pet hidden", baseline);
  std::printf("  %-46s %6.2f\n", "pet playing its idle clips", playing);
  std::printf("  %-46s %6.2f\n", "cursor moving over and around it", moving);
  std::printf("  %-46s %6.2f\n", "pet asleep (sleep loop)", asleep);
  std::fflush(stdout);

  // A click wakes it; then it plays on for the memory figures.
  app.run_xdotool({"mousemove", std::to_string(px + pw / 2), std::to_string(py + ph * 2 / 3)});
  app.run_xdotool({"click", "1"});
  app.run_xdotool({"mousemove", "1500", "100"});
  std::this_thread::sleep_for(60s);
  const double first = pss_mib(app.leftover_processes(true));
  std::this_thread::sleep_for(std::chrono::minutes(std::max(1, play_minutes) - 1));
  const double last = pss_mib(app.leftover_processes(true));
  std::printf("PSS of the process tree: %.1f MiB after 1 min of play, %.1f MiB after %d min (change %+.1f MiB)\n",
              first, last, play_minutes, last - first);
  return 0;
}
