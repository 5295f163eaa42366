// Memory of the program over a long run with a fixture pet on the desktop:
// its clips playing, a click line in the bubble every minute, typing pulses,
// the pet menu opened and closed, a control panel tab switch. Every sample
// (after a garbage collection) lists the proportional (PSS) and private
// memory of each process and the renderer's DOM nodes, event listeners and
// JS heap (all seven pages share that renderer); the summary gives the
// growth from the end of the warm-up to the last sample.
//   quillow_memory_soak_bench [minutes] [warm-up minutes] [sample seconds]
// On an Xvfb of its own, 1920x1080x24, scale 1; fixture frames of 128 x 128.
// Run through bench/memory_soak.sh.

#include "process_cpu.h"
#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace quillow;
using namespace quillow::testing;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPetId = "7c3e4d5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";
// The pages share one renderer: its DOM counters and JS heap are read
// through the pet page and stand for all of them.
const char* const kPages[] = {"/pet"};

struct ProcessMemory {
  std::string kind;  // the program, or the engine helper's --type
  double pss = 0, priv = 0;  // MiB
};

std::vector<ProcessMemory> sample_processes(RunningApp& app) {
  std::vector<ProcessMemory> out;
  for (pid_t pid : app.leftover_processes(true)) {
    ProcessMemory m{bench::process_kind(pid, app.program_pid())};
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      auto value = [&](const char* key) { return line.rfind(key, 0) == 0 ? std::stod(line.substr(std::strlen(key))) / 1024.0 : 0.0; };
      m.pss += value("Pss:");
      m.priv += value("Private_Clean:") + value("Private_Dirty:");
    }
    out.push_back(m);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
  return out;
}

struct PageCounts {
  double nodes = 0, listeners = 0, heap_mib = 0;
};

PageCounts sample_page(RunningApp& app, const std::string& page) {
  PageCounts c;
  (void)app.call(page, "HeapProfiler.collectGarbage", Json::object(), 20s);
  if (auto counters = app.call(page, "Memory.getDOMCounters")) {
    c.nodes = (*counters)["nodes"].get<double>();
    c.listeners = (*counters)["jsEventListeners"].get<double>();
  }
  if (auto heap = app.call(page, "Runtime.getHeapUsage")) c.heap_mib = (*heap)["usedSize"].get<double>() / 1048576.0;
  return c;
}

struct Sample {
  double minute = 0;
  std::vector<ProcessMemory> processes;
  std::map<std::string, PageCounts> pages;
  double total(double ProcessMemory::*field) const {
    double t = 0;
    for (const auto& p : processes) t += p.*field;
    return t;
  }
  double of_kind(const std::string& kind, double ProcessMemory::*field) const {
    double t = 0;
    for (const auto& p : processes)
      if (p.kind == kind) t += p.*field;
    return t;
  }
};

void print_sample(const Sample& s) {
  std::printf("%6.1f min  tree PSS %7.1f  private %7.1f MiB |", s.minute, s.total(&ProcessMemory::pss),
              s.total(&ProcessMemory::priv));
  for (const auto& p : s.processes) std::printf(" %s %.1f/%.1f", p.kind.c_str(), p.pss, p.priv);
  std::printf(" |");
  for (const auto& [page, c] : s.pages)
    std::printf(" %s nodes %.0f listeners %.0f heap %.2f MiB", page.c_str(), c.nodes, c.listeners, c.heap_mib);
  std::printf("\n");
  std::fflush(stdout);
}

double growth(double from, double to) { return from > 0 ? (to - from) / from * 100.0 : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
  const double warm_up = argc > 2 ? std::atof(argv[2]) : 10;
  const int sample_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  auto started = RunningApp::start({.tray_host = false, .own_display = true});
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  if (!app.wait_for_pages(60s) || !app.wait_until_loaded({"/pet", "/pets", "/bubble"})) {
    std::fprintf(stderr, "no pages\n%s\n", app.output().c_str());
    return 1;
  }
  {
    SQLite::Database db((app.roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, kPetId);
    insert.exec();
  }
  const fs::path fixtures = fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips";
  for (const char* key : {"sit_idle", "lick_paw", "typing", "sleep_loop"}) {
    fs::create_directories(app.pets_dir() / kPetId);
    fs::copy(fixtures / key, app.pets_dir() / kPetId / key, fs::copy_options::recursive);
  }
  (void)app.invoke("/pets", "hide_control_panel_window");
  (void)app.invoke("/pets", "patch_preferences",
                   {{"patch", {{"activePetId", kPetId}, {"petVisible", true}, {"sleepAfterSeconds", 18000}, {"locale", "en"}}}});
  (void)app.invoke("/pets", "refresh_current_pet");
  if (!app.wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) {
    std::fprintf(stderr, "pet not shown\n%s\n", app.output().c_str());
    return 1;
  }
  // Where the entrance ends: 72 px from the left.
  std::optional<RunningApp::XWindow> pet;
  eventually([&] {
    for (const auto& w : app.visible_windows())
      if (w.x == 72) pet = w;
    return pet.has_value();
  }, 20s);
  if (!pet) {
    std::fprintf(stderr, "no pet window\n");
    return 1;
  }
  const std::string px = std::to_string(pet->x + pet->width / 2), py = std::to_string(pet->y + pet->height * 2 / 3);
  std::printf("pet window %dx%d at %d,%d; 1920x1080 screen at scale 1; %.0f min, warm-up %.0f min, a sample every %d s\n",
              pet->width, pet->height, pet->x, pet->y, minutes, warm_up, sample_seconds);

  const auto start = std::chrono::steady_clock::now();
  auto minute_now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0; };
  std::vector<Sample> samples;
  const char* tabs[] = {"actions", "pets", "settings", "care"};
  int step = 0;
  auto next_sample = start;
  while (minute_now() < minutes) {
    // Every 20 s: a few keys typed; every minute: a click line, the menu
    // opened and closed, the control panel shown on another tab and hidden.
    app.run_xdotool({"key", "a", "s", "d", "f", "j", "k", "l"});
    if (step % 3 == 0) {
      app.run_xdotool({"mousemove", "--sync", px, py});
      std::this_thread::sleep_for(400ms);
      app.run_xdotool({"click", "1"});
      std::this_thread::sleep_for(1500ms);
      app.run_xdotool({"click", "3"});
      std::this_thread::sleep_for(800ms);
      app.run_xdotool({"key", "Escape"});
      app.run_xdotool({"mousemove", "1800", "60"});
      (void)app.invoke("/pets", "open_control_panel_window", {{"tab", tabs[(step / 3) % 4]}});
      std::this_thread::sleep_for(1500ms);
      (void)app.invoke("/pets", "hide_control_panel_window");
    }
    // Samples come 40 s after the menu, the bubble and the panel were last
    // shown, when the engine has let go of their surfaces.
    ++step;
    if (step % 3 == 0 && std::chrono::steady_clock::now() >= next_sample) {
      Sample s{minute_now(), sample_processes(app), {}};
      for (const char* page : kPages) s.pages[page] = sample_page(app, page);
      print_sample(s);
      samples.push_back(std::move(s));
      next_sample += std::chrono::seconds(sample_seconds);
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(20) * step);
  }
  if (auto code = app.exit_code()) std::printf("the program ended with %d\n", *code);

  const Sample* base = nullptr;
  for (const auto& s : samples)
    if (s.minute >= warm_up) {
      base = &s;
      break;
    }
  if (!base || base == &samples.back()) {
    std::printf("too short for a summary\n");
    return 0;
  }
  const Sample& last = samples.back();
  std::printf("\ngrowth from %.1f min to %.1f min:\n", base->minute, last.minute);
  std::printf("  %-22s PSS %7.1f -> %7.1f MiB (%+.1f %%)  private %7.1f -> %7.1f MiB (%+.1f %%)\n", "process tree",
              base->total(&ProcessMemory::pss), last.total(&ProcessMemory::pss),
              growth(base->total(&ProcessMemory::pss), last.total(&ProcessMemory::pss)), base->total(&ProcessMemory::priv),
              last.total(&ProcessMemory::priv), growth(base->total(&ProcessMemory::priv), last.total(&ProcessMemory::priv)));
  std::map<std::string, int> kinds;
  for (const auto& p : last.processes) kinds[p.kind]++;
  for (const auto& [kind, n] : kinds) {
    const double b = base->of_kind(kind, &ProcessMemory::priv), l = last.of_kind(kind, &ProcessMemory::priv);
    std::printf("  %-22s private %7.1f -> %7.1f MiB (%+.1f %%)\n", kind.c_str(), b, l, growth(b, l));
  }
  for (const char* page : kPages) {
    const auto& b = base->pages.at(page);
    const auto& l = last.pages.at(page);
    std::printf("  %-22s nodes %.0f -> %.0f, listeners %.0f -> %.0f, JS heap %.2f -> %.2f MiB\n", page, b.nodes, l.nodes,
                b.listeners, l.listeners, b.heap_mib, l.heap_mib);
  }
  return 0;
}
