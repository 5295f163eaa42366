// CPU of the whole program (its process and the web engine's helpers) with
// the pet shown, idle, and while the cursor moves over and around it.
// Prints each phase beside a baseline phase of the same run: the program
// idle with the pet hidden. Run under an X server: bench/pet_window_cpu.sh.

#include "process_cpu.h"
#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace quillow;
using namespace quillow::testing;

namespace {

constexpr const char* kPetId = "3d6f0a4e-8b1c-4f2a-9e7d-5c4b3a291807";

// utime + stime of the live processes, in clock ticks.
double cpu_ticks(const std::vector<pid_t>& pids) {
  double total = 0;
  for (const auto& [pid, ticks] : bench::cpu_ticks_by_process(pids)) total += ticks;
  return total;
}

// CPU percent of one core over `seconds`, `during` running meanwhile.
double measure(RunningApp& app, int seconds, const std::function<void(std::chrono::steady_clock::time_point)>& during) {
  const auto pids = app.leftover_processes(true);
  const double before = cpu_ticks(pids);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  if (during) during(until);
  std::this_thread::sleep_until(until);
  const double after = cpu_ticks(app.leftover_processes(true));
  return (after - before) / double(sysconf(_SC_CLK_TCK)) / seconds * 100.0;
}

int g_moves = 0;

void move_cursor_until(RunningApp& app, std::chrono::steady_clock::time_point until) {
  // A spiral over and around the pet at (400..600, 400..600): radius 20 to
  // 190 px, so the cursor crosses the window's edge again and again.
  for (int step = 0; std::chrono::steady_clock::now() < until; ++step) {
    const double a = step * 0.2, r = 20 + (step % 170);
    const int x = 500 + int(r * std::cos(a)), y = 500 + int(r * std::sin(a));
    app.run_xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    ++g_moves;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int move_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  auto started = RunningApp::start({.tray_host = false, .own_display = true});
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  if (!app.wait_for_pages(60s) || !app.wait_for_log("[native] pet-window-prepared", 30s)) {
    std::fprintf(stderr, "no pages\n%s\n", app.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(15s);  // start-up settles
  {
    SQLite::Database db((app.roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(
        db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, kPetId);
    insert.exec();
  }
  (void)app.invoke("/pets", "hide_control_panel_window");
  (void)app.invoke("/pets", "patch_preferences", {{"patch", {{"activePetId", kPetId}, {"petVisible", true}}}});
  auto selection = app.invoke("/pet", "refresh_current_pet");
  const Json revision = selection ? (*selection)["value"]["selectionRevision"] : Json(0);

  const double baseline = measure(app, std::min(idle_seconds, 30), nullptr);

  (void)app.invoke("/pet", "set_pet_window_size", {{"width", 200}, {"height", 200}});
  (void)app.invoke("/pet", "reset_pet_position", {{"x", 400}, {"y", 400}});
  auto shown = app.invoke("/pet", "reveal_pet_window", {{"petId", kPetId}, {"selectionRevision", revision}});
  if (!shown || (*shown)["value"] != true) {
    std::fprintf(stderr, "pet not shown: %s\n", shown ? shown->dump().c_str() : shown.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(2s);
  const double idle = measure(app, idle_seconds, nullptr);
  const double first_half = measure(app, move_seconds / 2, [&](auto until) { move_cursor_until(app, until); });
  const int first_moves = g_moves;
  const double second_half = measure(app, move_seconds / 2, [&](auto until) { move_cursor_until(app, until); });
  const int second_moves = g_moves - first_moves;

  std::printf("process tree CPU, percent of one core (%zu processes)\n", app.leftover_processes(true).size());
  std::printf("  %-46s %6.2f\n", "baseline: program idle, pet hidden", baseline);
  std::printf("  %-46s %6.2f\n", ("pet shown, idle " + std::to_string(idle_seconds) + " s").c_str(), idle);
  std::printf("  %-46s %6.2f  (%d moves)\n", "cursor moving, first half", first_half, first_moves);
  std::printf("  %-46s %6.2f  (%d moves)\n", "cursor moving, second half", second_half, second_moves);
  return 0;
}
