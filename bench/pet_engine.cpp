// CPU and memory of the program with a fixture pet playing its clips, beside
// bare-engine floors showing the same frames in a window made like the pet's
// (a canvas drawn on a timer, with the default and with high smoothing, an
// animated WebP, a still frame), each under one or more engine
// configurations. Rounds alternate the configurations and
// the subjects, so that each sees the same load of the machine; the medians
// and the ratios to the canvas floor come last.
//   quillow_pet_engine_bench [--seconds N] [--rounds R] [--floors no|first] [--compositor yes]
//   [--hidden-pages away] [--config 'NAME|VAR=VALUE;VAR=VALUE|BINARY'] ...
// With no --config: the program as built. BINARY (optional) is the program
// to run in that configuration (name it quillow: the process kinds go by it).
// --floors first measures the floors under the first configuration only, the
// ratios of the others are to those: for builds of the program side by side.
// Each program run also measures the pet asleep (its sleep loop, 4 frames a
// second, and the Z letters). Each subject runs on an Xvfb of its own
// (1920x1080x24, scale 1); the fixture frames are 128 x 128 at 8 frames a
// second, drawn in the sprite box of a pet without a runtime file. Per-thread
// figures: program/NAME for the program's threads (program/quillow is its main
// thread), helper/NAME for the engine's helpers (helper/QtWebEngineProc holds
// the renderer's main thread). --compositor yes runs a compositing manager on
// each subject's display (its own CPU is not counted): the program then draws
// its window whole and does not cut it to its frames. --hidden-pages away
// profiles the six hidden windows' pages once, then measures each program run
// again with those pages sent away (in place of the pet asleep).
// Run through bench/pet_engine.sh.

#include "fixture_pet.h"
#include "floor_pages.h"
#include "js_profile.h"
#include "process_cpu.h"
#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include <unistd.h>

using namespace quillow;
using namespace quillow::testing;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPetId = "6b2f3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const char* const kClips[] = {"sit_idle", "lick_paw"};

struct Config {
  std::string name;
  std::map<std::string, std::string> env;
  std::string binary;
};

struct Figures {
  double playing = 0;  // percent of one core
  double moving = 0;   // the same, the cursor moving over the drawing
  double asleep = 0;   // the program only: the pet asleep, its sleep loop and the Z letters
  double pss = 0;      // MiB
  std::map<std::string, double> playing_by_kind, asleep_by_kind;
  bool ok = false;
};

double pss_mib(const std::vector<pid_t>& pids) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) {
        kib += std::stod(line.substr(4));
        break;
      }
    }
  }
  return kib / 1024.0;
}

// Percent of one core used by the run's processes over `seconds`; a helper
// that starts inside the window counts from 0.
double cpu_percent(RunningApp& app, int seconds,
                   const std::function<void(std::chrono::steady_clock::time_point)>& during,
                   std::map<std::string, double>* by_kind = nullptr) {
  const auto before = bench::cpu_ticks_by_process(app.leftover_processes(true));
  const auto threads_before = bench::cpu_ticks_by_thread(app.program_pid());
  // The engine's helpers (the renderer forks from the zygote and keeps its title).
  std::map<pid_t, std::map<std::string, double>> helper_threads_before;
  for (pid_t pid : app.leftover_processes(true))
    if (pid != app.program_pid()) helper_threads_before[pid] = bench::cpu_ticks_by_thread(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (during) during(until);
  std::this_thread::sleep_until(until);
  const double scale = 100.0 / double(sysconf(_SC_CLK_TCK)) / seconds;
  double used = 0;
  for (const auto& [pid, ticks] : bench::cpu_ticks_by_process(app.leftover_processes(true))) {
    auto it = before.find(pid);
    const double own = ticks - (it == before.end() ? 0.0 : it->second);
    used += own;
    if (by_kind) (*by_kind)[engine_process_kind(pid, app.program_pid())] += own * scale;
  }
  // The program's busiest threads, as "program/NAME".
  if (by_kind)
    for (const auto& [name, ticks] : bench::cpu_ticks_by_thread(app.program_pid())) {
      auto it = threads_before.find(name);
      const double own = (ticks - (it == threads_before.end() ? 0.0 : it->second)) * scale;
      if (own >= 0.2) (*by_kind)["program/" + name] = own;
    }
  // The helpers' busiest threads, as "helper/NAME": a main thread is named after its
  // process (the renderer's is QtWebEngineProc), the renderer's compositor is Compositor.
  if (by_kind) {
    std::map<std::string, double> helpers;
    for (const auto& [pid, before_threads] : helper_threads_before)
      for (const auto& [name, ticks] : bench::cpu_ticks_by_thread(pid)) {
        auto it = before_threads.find(name);
        helpers[name] += (ticks - (it == before_threads.end() ? 0.0 : it->second)) * scale;
      }
    for (const auto& [name, own] : helpers)
      if (own >= 0.2) (*by_kind)["helper/" + name] = own;
  }
  return used * scale;
}

std::string kinds_text(const std::map<std::string, double>& by_kind) {
  std::string out;
  for (const auto& [kind, percent] : by_kind)
    if (percent >= 0.05)
      out += " " + kind + " " + std::to_string(percent).substr(0, std::to_string(percent).find('.') + 3);
  return out;
}

// About 20 moves a second over the middle of the drawing, as a hand resting on the pet.
void wiggle(RunningApp& app, const RunningApp::XWindow& w, std::chrono::steady_clock::time_point until) {
  const int cx = w.x + w.width / 2, cy = w.y + w.height * 2 / 3;
  for (int step = 0; std::chrono::steady_clock::now() < until; ++step) {
    const double a = step * 0.4;
    app.run_xdotool(
        {"mousemove", std::to_string(cx + int(12 * std::cos(a))), std::to_string(cy + int(8 * std::sin(a)))});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  app.run_xdotool({"mousemove", "1800", "60"});
}

std::unique_ptr<RunningApp> start(const Config& config, std::map<std::string, std::string> env) {
  env.insert(config.env.begin(), config.env.end());
  if (!config.binary.empty()) ::setenv("QUILLOW_APP_BINARY", config.binary.c_str(), 1);
  auto started = RunningApp::start({.tray_host = false, .own_display = true, .environment = env});
  ::unsetenv("QUILLOW_APP_BINARY");
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return nullptr;
  }
  return std::move(*started);
}

bool with_compositor = false;
bool hidden_pages_away = false;

// The windows hidden while the pet plays.
const char* const kHiddenRoutes[] = {"/pets", "/pet-menu", "/bubble", "/scale", "/screenshot", "/screenshot-pin"};

// What each hidden page runs while the pet plays: its visibility, the
// animations its document holds, and a profile of its JavaScript over
// `seconds`, all six pages at once.
void profile_hidden_pages(RunningApp& app, int seconds) {
  std::printf("\nhidden pages while the pet plays:\n");
  for (const char* route : kHiddenRoutes) {
    auto state = app.evaluate(route,
                              "[document.visibilityState, document.hidden, document.getAnimations().length, "
                              "document.getAnimations().filter(a => a.playState === 'running').length]");
    std::printf("  %-16s %s (visibility, hidden, animations, running)\n", route,
                state ? state->dump().c_str() : state.error().c_str());
  }
  std::vector<std::pair<std::string, CdpSession>> sessions;
  if (auto targets = list_targets(app.debug_port()))
    for (const char* route : kHiddenRoutes)
      for (const auto& t : *targets)
        if (t.type == "page" && t.url.ends_with(std::string("#") + route))
          if (auto s = CdpSession::connect(t.websocket_url)) {
            if (bench::start_js_profile(*s)) sessions.emplace_back(route, std::move(*s));
            break;
          }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (auto& [route, session] : sessions)
    bench::print_started_js_profile(session, fs::temp_directory_path(), "hidden " + route.substr(1), 8);
  std::fflush(stdout);
}

// The compositing manager of a subject's display, when asked for; it ends before the display.
std::optional<Process> compositor_for(RunningApp& app) {
  if (!with_compositor) return std::nullopt;
  auto started = app.spawn_tool({"xcompmgr"}, app.home() / "xcompmgr.log");
  if (!started) {
    std::fprintf(stderr, "xcompmgr: %s\n", started.error().c_str());
    return std::nullopt;
  }
  return std::move(*started);
}

struct PetLayout {
  int box_w = 0, box_h = 0;
  RunningApp::XWindow window;
};

// The program with the fixture pet shown and playing; gives where it stands.
std::optional<PetLayout> show_pet(RunningApp& app) {
  if (!app.wait_for_pages(60s) || !app.wait_until_loaded({"/pet", "/pets"})) return std::nullopt;
  {
    SQLite::Database db((app.roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(
        db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, kPetId);
    insert.exec();
  }
  const fs::path fixtures = fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips";
  for (const char* key : kClips) {
    fs::create_directories(app.pets_dir() / kPetId);
    fs::copy(fixtures / key, app.pets_dir() / kPetId / key, fs::copy_options::recursive);
  }
  // Played only when asked: auto-play leaves the sleep loop out while a sitting clip exists.
  fs::copy(fixtures / "sleep_loop", app.pets_dir() / kPetId / "sleep_loop", fs::copy_options::recursive);
  (void)app.invoke("/pets", "hide_control_panel_window");
  (void)app.invoke("/pets", "patch_preferences",
                   {{"patch", {{"activePetId", kPetId}, {"petVisible", true}, {"sleepAfterSeconds", 18000}}}});
  (void)app.invoke("/pets", "refresh_current_pet");
  if (!app.wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) return std::nullopt;
  // The floor has no other window on the screen.
  if (!hide_control_panel(app)) std::fprintf(stderr, "the control panel stays on the screen\n");
  PetLayout layout;
  auto box = app.evaluate("/pet",
                          "(() => { const c = document.querySelector('[data-testid=\"pet-canvas\"]'); "
                          "return c ? [c.offsetWidth, c.offsetHeight] : null; })()");
  if (!box || !box->is_array()) return std::nullopt;
  layout.box_w = (*box)[0].get<int>();
  layout.box_h = (*box)[1].get<int>();
  // Where the entrance ends: 72 px from the left.
  std::optional<RunningApp::XWindow> w;
  if (!eventually([&] { return (w = app.window_of_size(layout.box_w + 48, layout.box_h + 16)) && w->x == 72; }, 20s))
    return std::nullopt;
  layout.window = *w;
  return layout;
}

// With --hidden-pages away, `away` gets the same run's pet playing after its
// hidden windows' pages left for a picture of the same origin (a document of
// next to nothing in the same renderer); the pet asleep is then not measured.
Figures measure_app(const Config& config, int seconds, PetLayout& layout, Figures* away) {
  Figures f;
  auto app = start(config, {});
  if (!app) return f;
  auto compositor = compositor_for(*app);
  auto shown = show_pet(*app);
  if (!shown) {
    std::fprintf(stderr, "[%s] pet not shown\n%s\n", config.name.c_str(), app->output().c_str());
    return f;
  }
  layout = *shown;
  std::this_thread::sleep_for(10s);  // the greeting is over, the bubble gone
  f.playing = cpu_percent(*app, seconds, nullptr, &f.playing_by_kind);
  f.moving = cpu_percent(*app, seconds / 2, [&](auto until) { wiggle(*app, layout.window, until); });
  f.pss = pss_mib(app->leftover_processes(true));
  if (hidden_pages_away && away) {
    static bool profiled = false;
    if (!std::exchange(profiled, true)) profile_hidden_pages(*app, 20);
    for (const char* route : kHiddenRoutes)
      (void)app->evaluate(route, "location.replace('quillow://app/brand/title-logo.webp'), true");
    std::this_thread::sleep_for(5s);
    away->playing = cpu_percent(*app, seconds, nullptr, &away->playing_by_kind);
    away->pss = pss_mib(app->leftover_processes(true));
    away->ok = true;
    f.ok = true;
    return f;
  }
  // Asleep: the sleep loop started as the menu starts it, until woken.
  auto current = app->invoke("/pets", "refresh_current_pet");
  if (current && current->value("ok", false)) {
    const Json& value = (*current)["value"];
    (void)app->invoke("/pets", "play_pet_action",
                      {{"clipKey", "sleep_loop"},
                       {"petId", value.value("petId", "")},
                       {"selectionRevision", value.value("selectionRevision", 0)}});
    std::this_thread::sleep_for(3s);
    f.asleep = cpu_percent(*app, seconds, nullptr, &f.asleep_by_kind);
  }
  f.ok = true;
  return f;
}

Figures measure_floor(Config config, const fs::path& page, const PetLayout& layout, int seconds) {
  Figures f;
  const auto& w = layout.window;
  config.binary = QUILLOW_FLOOR_BINARY;
  auto floor = start(config, {{"QUILLOW_FLOOR_URL", "file://" + page.string()},
                              {"QUILLOW_FLOOR_GEOMETRY", std::to_string(w.width) + "x" + std::to_string(w.height) +
                                                             "+" + std::to_string(w.x) + "+" + std::to_string(w.y)}});
  if (!floor) return f;
  auto compositor = compositor_for(*floor);
  if (!eventually([&] { return floor->window_of_size(w.width, w.height).has_value(); }, 30s)) {
    std::fprintf(stderr, "floor window not shown\n%s\n", floor->output().c_str());
    return f;
  }
  std::this_thread::sleep_for(5s);
  f.playing = cpu_percent(*floor, seconds, nullptr, &f.playing_by_kind);
  f.moving = cpu_percent(*floor, seconds / 2, [&](auto until) { wiggle(*floor, w, until); });
  f.pss = pss_mib(floor->leftover_processes(true));
  f.ok = true;
  return f;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::optional<Config> parse_config(const std::string& text) {
  Config c;
  std::istringstream in(text);
  std::string vars;
  if (!std::getline(in, c.name, '|')) return std::nullopt;
  std::getline(in, vars, '|');
  std::getline(in, c.binary);
  std::istringstream each(vars);
  for (std::string pair; std::getline(each, pair, ';');) {
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    c.env[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30, rounds = 2;
  bool with_floors = true, floors_first_only = false;
  std::vector<Config> configs;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--compositor") with_compositor = std::string(argv[i + 1]) == "yes";
    else if (flag == "--hidden-pages") hidden_pages_away = std::string(argv[i + 1]) == "away";
    else if (flag == "--floors") {
      with_floors = std::string(argv[i + 1]) != "no";
      floors_first_only = std::string(argv[i + 1]) == "first";
    } else if (flag == "--config") {
      auto c = parse_config(argv[i + 1]);
      if (!c) return 2;
      configs.push_back(*c);
    }
  }
  if (configs.empty()) configs.push_back({"as built", {}, ""});
  const fs::path work = fs::temp_directory_path() / ("quillow-pet-engine-" + std::to_string(getpid()));

  // NAME -> subject -> runs
  std::map<std::string, std::map<std::string, std::vector<Figures>>> runs;
  std::optional<bench::FloorPages> pages;
  const std::vector<std::string> floors =
      with_floors ? std::vector<std::string>{"canvas", "canvas, high smoothing", "animated webp", "still frame"}
                  : std::vector<std::string>{};
  for (int round = 1; round <= rounds; ++round) {
    for (const Config& config : configs) {
      PetLayout layout;
      Figures away;
      Figures app = measure_app(config, seconds, layout, &away);
      runs[config.name]["program"].push_back(app);
      if (!app.ok) continue;
      if (away.ok) runs[config.name]["program, pages away"].push_back(away);
      if (!pages) {
        pages = bench::write_floor_pages(work, kClips, layout.box_w, layout.box_h);
        std::printf("pet window %dx%d at %d,%d, sprite box %dx%d; 1920x1080 screen at scale 1\n", layout.window.width,
                    layout.window.height, layout.window.x, layout.window.y, layout.box_w, layout.box_h);
      }
      std::printf("round %d  %-24s %-22s %6.2f %% playing  %6.2f %% moving  %6.1f MiB  (playing:%s)\n", round,
                  config.name.c_str(), "program", app.playing, app.moving, app.pss,
                  kinds_text(app.playing_by_kind).c_str());
      if (away.ok)
        std::printf("round %d  %-24s %-22s %6.2f %% playing  %6s          %6.1f MiB  (playing:%s)\n", round,
                    config.name.c_str(), "program, pages away", away.playing, "", away.pss,
                    kinds_text(away.playing_by_kind).c_str());
      else
        std::printf("round %d  %-24s %-22s %6.2f %% asleep   (asleep:%s)\n", round, config.name.c_str(), "program",
                    app.asleep, kinds_text(app.asleep_by_kind).c_str());
      for (const std::string& floor : floors) {
        if (floors_first_only && &config != &configs.front()) break;
        Figures f = measure_floor(config, pages->pages[floor], layout, seconds);
        runs[config.name][floor].push_back(f);
        if (f.ok)
          std::printf("round %d  %-24s %-22s %6.2f %% playing  %6.2f %% moving  %6.1f MiB  (playing:%s)\n", round,
                      config.name.c_str(), floor.c_str(), f.playing, f.moving, f.pss,
                      kinds_text(f.playing_by_kind).c_str());
      }
      std::fflush(stdout);
    }
  }

  std::printf(
      "\nmedians over %d rounds of %d s (moving: %d s); CPU in percent of one core, memory PSS of the process tree\n",
      rounds, seconds, seconds / 2);
  std::printf("%-24s %-22s %8s %8s %8s %8s %10s %10s\n", "configuration", "subject", "playing", "moving", "asleep",
              "MiB", "/canvas", "/first cfg");
  auto med = [&](const std::string& cfg, const std::string& subject, double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs[cfg][subject])
      if (f.ok) v.push_back(f.*field);
    return median(v);
  };
  for (const Config& config : configs) {
    std::vector<std::string> subjects{"program"};
    if (hidden_pages_away) subjects.push_back("program, pages away");
    if (!floors_first_only || &config == &configs.front())
      subjects.insert(subjects.end(), floors.begin(), floors.end());
    for (const std::string& subject : subjects) {
      const double playing = med(config.name, subject, &Figures::playing);
      const double canvas = med(floors_first_only ? configs.front().name : config.name, "canvas", &Figures::playing);
      const double first = med(configs.front().name, subject, &Figures::playing);
      std::printf("%-24s %-22s %8.2f %8.2f %8.2f %8.1f %9.2fx %9.2fx\n", config.name.c_str(), subject.c_str(), playing,
                  med(config.name, subject, &Figures::moving), med(config.name, subject, &Figures::asleep),
                  med(config.name, subject, &Figures::pss), canvas > 0 ? playing / canvas : 0.0,
                  first > 0 ? playing / first : 0.0);
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
