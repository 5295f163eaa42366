// Memory of the program over a long run with a fixture pet on the desktop:
// its clips playing, a click line in the bubble every minute, typing pulses,
// the pet menu opened and closed, a control panel tab switch. Every sample
// (after a garbage collection) lists the proportional (PSS), private and
// anonymous memory of each process and the renderer's DOM nodes, event
// listeners and JS heap (all seven pages share that renderer); the summary
// gives the growth from the first samples after the warm-up to the last ones
// (medians of five, so that one sample's level does not decide it).
// Private memory counts the library pages only this process has touched; the
// kernel drops and reloads those under memory pressure, so it moves between
// levels on a busy machine. Anonymous memory (heaps, the engine's allocators)
// is what the program allocated: a leak shows there.
//   quillow_memory_soak_bench [minutes] [warm-up minutes] [sample seconds] [step seconds] [floor yes|no]
//                             [actions: keys,pet,panel,panel-one-tab,panel-tabs[:tab+tab...],reminders,none]
//                             (QUILLOW_SOAK_SNAPSHOTS="5,15,25": JS heap snapshots at those minutes)
//   quillow_memory_soak_bench pages [settle minutes]: what each window's page costs, beside the floor,
//                             with both renderers by region and their JS heap, before and after
//   quillow_memory_soak_bench heap [visits] [tab+tab...] [seconds a visit] [snapshots]: the renderer
//                             after four parts of that many visits of the control panel's tabs; with
//                             "snapshots", JS heap snapshots after the first and third, for heap_diff.mjs
// A step (20 s unless told) types a few keys; every third step speaks, opens
// the menu and the panel. Shorter steps hurry the same actions along.
// Beside it runs the engine's floor (one page drawing the same frames on a
// canvas in a window like the pet's, six hidden pages of the same site, all
// seven in one renderer as the program's pages are), sampled at the same
// times: what the engine's allocators do on their own over the run.
// On an Xvfb of its own, 1920x1080x24, scale 1; fixture frames of 128 x 128.
// At the end, the program's own process and the floor's are broken down by
// region of their anonymous memory (allocator heaps, stacks, large blocks),
// and so are both renderers, with their JS heap (also at the end of the
// warm-up: where the growth lies).
// Run through bench/memory_soak.sh.

#include "floor_pages.h"
#include "process_cpu.h"
#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace quillow;
using namespace quillow::testing;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPetId = "7c3e4d5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";
// The pages share one renderer: its DOM counters and JS heap are read
// through the pet page and stand for all of them.
const char* const kPages[] = {"/pet"};

struct ProcessMemory {
  std::string kind;                    // the program, or the engine helper's --type
  double pss = 0, priv = 0, anon = 0;  // MiB
};

std::vector<ProcessMemory> sample_processes(const RunningApp& app) {
  std::vector<ProcessMemory> out;
  for (pid_t pid : app.leftover_processes(true)) {
    ProcessMemory m{engine_process_kind(pid, app.program_pid())};
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      auto value = [&](const char* key) {
        return line.rfind(key, 0) == 0 ? std::stod(line.substr(std::strlen(key))) / 1024.0 : 0.0;
      };
      m.pss += value("Pss:");
      m.priv += value("Private_Clean:") + value("Private_Dirty:");
      m.anon += value("Anonymous:");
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
  std::vector<ProcessMemory> processes, floor;
  std::map<std::string, PageCounts> pages;
  double total(double ProcessMemory::*field, bool of_floor = false) const {
    double t = 0;
    for (const auto& p : of_floor ? floor : processes) t += p.*field;
    return t;
  }
  double of_kind(const std::string& kind, double ProcessMemory::*field, bool of_floor = false) const {
    double t = 0;
    for (const auto& p : of_floor ? floor : processes)
      if (p.kind == kind) t += p.*field;
    return t;
  }
};

void print_sample(const Sample& s) {
  std::printf("%6.1f min  tree PSS %7.1f  private %7.1f  anonymous %7.1f MiB |", s.minute, s.total(&ProcessMemory::pss),
              s.total(&ProcessMemory::priv), s.total(&ProcessMemory::anon));
  for (const auto& p : s.processes) std::printf(" %s %.1f/%.1f/%.1f", p.kind.c_str(), p.pss, p.priv, p.anon);
  std::printf(" |");
  for (const auto& [page, c] : s.pages)
    std::printf(" %s nodes %.0f listeners %.0f heap %.2f MiB", page.c_str(), c.nodes, c.listeners, c.heap_mib);
  if (!s.floor.empty()) {
    std::printf(" || floor %.1f/%.1f/%.1f |", s.total(&ProcessMemory::pss, true), s.total(&ProcessMemory::priv, true),
                s.total(&ProcessMemory::anon, true));
    for (const auto& p : s.floor) std::printf(" %s %.1f/%.1f/%.1f", p.kind.c_str(), p.pss, p.priv, p.anon);
  }
  std::printf("\n");
  std::fflush(stdout);
}

double growth(double from, double to) { return from > 0 ? (to - from) / from * 100.0 : 0.0; }

// Where one process's anonymous memory lies (MiB), from its mappings:
// glibc's main heap (brk) and its per-thread arenas (64 MiB-aligned
// reservations), thread stacks (behind a guard page; in a renderer also the
// engine's own allocators' pages, which have guard pages as well), blocks
// mapped apart (a megabyte or more: large allocations, pictures), the rest,
// and the private copies of library data pages; with its number of threads.
struct AnonymousRegions {
  double heap = 0, arenas = 0, stacks = 0, large = 0, other = 0, file_copies = 0;
  int threads = 0;
};

AnonymousRegions anonymous_regions(pid_t pid) {
  struct Mapping {
    unsigned long start = 0, end = 0;
    bool none = false, anonymous = false;
    std::string name;
    double anon_kib = 0;
  };
  std::vector<Mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(in, line);) {
    Mapping m;
    char perms[8] = {};
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &m.start, &m.end, perms, &name_at) >= 3 &&
        line.find(':') > line.find(' ')) {
      m.none = perms[0] == '-' && perms[1] == '-';
      m.name = name_at > 0 && std::size_t(name_at) <= line.size() ? line.substr(name_at) : "";
      m.anonymous = m.name.empty();
      maps.push_back(m);
    } else if (!maps.empty() && line.rfind("Anonymous:", 0) == 0) {
      maps.back().anon_kib = std::stod(line.substr(10));
    }
  }
  constexpr unsigned long kArena = 64ul << 20, kMiB = 1ul << 20;
  AnonymousRegions r;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const Mapping& m = maps[i];
    const double mib = m.anon_kib / 1024.0;
    const unsigned long size = m.end - m.start;
    const Mapping* before = i > 0 ? &maps[i - 1] : nullptr;
    if (m.name == "[heap]") r.heap += mib;
    else if (!m.anonymous) r.file_copies += mib;
    else if (m.start % kArena == 0 && size <= kArena) r.arenas += mib;
    else if (before && before->none && before->end == m.start && before->end - before->start <= 64 * 1024 &&
             size <= 16 * kMiB)
      r.stacks += mib;
    else if (size >= kMiB) r.large += mib;
    else r.other += mib;
  }
  std::error_code ec;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    ++r.threads;
  return r;
}

void print_regions(const char* who, pid_t pid) {
  const AnonymousRegions r = anonymous_regions(pid);
  std::printf("  %-8s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8d\n", who,
              r.heap + r.arenas + r.stacks + r.large + r.other + r.file_copies, r.heap, r.arenas, r.stacks, r.large,
              r.other, r.file_copies, r.threads);
}

// How many threads of each name a process runs (names as the kernel keeps
// them, 15 bytes at most); those that kept the process's name, the main
// thread among them, count as "(unnamed)".
std::map<std::string, int> thread_names(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string own;
  std::getline(std::ifstream(proc + "/comm") >> std::ws, own);
  std::map<std::string, int> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) ++names[name == own ? "(unnamed)" : name];
  }
  return names;
}

// The program's threads by name beside the floor's: where they differ.
void print_thread_names(pid_t program, pid_t floor) {
  const auto ours = thread_names(program);
  const auto theirs = floor > 0 ? thread_names(floor) : std::map<std::string, int>{};
  std::map<std::string, std::pair<int, int>> both;
  for (const auto& [name, n] : ours) both[name].first = n;
  for (const auto& [name, n] : theirs) both[name].second = n;
  std::printf("\nthreads by name (program / floor), where they differ:\n");
  for (const auto& [name, n] : both)
    if (n.first != n.second) std::printf("  %-16s %3d %3d\n", name.c_str(), n.first, n.second);
}

void print_regions_header(const char* whose = "the program's own process") {
  std::printf("\n%s, anonymous MiB by region:\n  %-8s %8s %8s %8s %8s %8s %8s %8s %8s\n", whose, "", "all", "heap",
              "arenas", "stacks", ">=1 MiB", "other", "lib data", "threads");
}

// The renderers beside the floor's by region, with their JS heap (used of
// reserved, after a garbage collection): what of the renderer is script and
// what the engine's other allocators hold.
void print_renderers(RunningApp& app, RunningApp* floor, const char* when) {
  print_regions_header((std::string("the renderers ") + when).c_str());
  for (pid_t pid : app.renderer_processes()) print_regions("program", pid);
  if (floor)
    for (pid_t pid : floor->renderer_processes()) print_regions("floor", pid);
  auto js_heap = [](RunningApp& run, const char* via) {
    (void)run.call(via, "HeapProfiler.collectGarbage", Json::object(), 20s);
    auto heap = run.call(via, "Runtime.getHeapUsage");
    return heap ? std::make_pair((*heap)["usedSize"].get<double>() / 1048576.0,
                                 (*heap)["totalSize"].get<double>() / 1048576.0)
                : std::make_pair(0.0, 0.0);
  };
  const auto ours = js_heap(app, "/pet");
  std::printf("  JS heap, used of committed: program %.1f of %.1f MiB", ours.first, ours.second);
  if (floor) {
    const auto theirs = js_heap(*floor, "/floor");
    std::printf(", floor %.1f of %.1f MiB", theirs.first, theirs.second);
  }
  std::printf("\n");
}

// The windows' routes in the order their pages are let go of: the hidden
// ones first, the control panel, then the pet's.
const char* const kWindowRoutes[] = {"/screenshot-pin", "/screenshot", "/scale", "/bubble",
                                     "/pet-menu",       "/pets",       "/pet"};

// Tree PSS, renderer PSS and renderer anonymous memory (MiB) after a full
// garbage collection and a critical memory-pressure signal (the engine's
// allocators hand back what they can), the median of three readings.
std::array<double, 3> settled_memory(RunningApp& app, const std::string& via) {
  std::vector<std::array<double, 3>> readings;
  for (int i = 0; i < 3; ++i) {
    (void)app.call(via, "HeapProfiler.collectGarbage", Json::object(), 20s);
    (void)app.call(via, "Memory.simulatePressureNotification", {{"level", "critical"}}, 20s);
    std::this_thread::sleep_for(3s);
    Sample s{0, sample_processes(app), {}, {}};
    readings.push_back({s.total(&ProcessMemory::pss), s.of_kind("renderer", &ProcessMemory::pss),
                        s.of_kind("renderer", &ProcessMemory::anon)});
  }
  std::array<double, 3> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::vector<double> v;
    for (const auto& r : readings) v.push_back(r[k]);
    std::sort(v.begin(), v.end());
    out[k] = v[1];
  }
  return out;
}

// What each window's page costs: every page in turn leaves for a picture of
// the same origin (a document of next to nothing in the same renderer), and
// the drop is that page's share. Code and styles the pages share are freed
// with the last page that holds them, the pet's.
int step_down_pages(RunningApp& app, RunningApp* floor, int settle_seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
  auto before = settled_memory(app, kWindowRoutes[0]);
  std::printf("\nall seven pages: tree PSS %.1f, renderer PSS %.1f, renderer anonymous %.1f MiB\n", before[0],
              before[1], before[2]);
  if (floor) {
    const auto f = settled_memory(*floor, "/floor");
    std::printf("seven-window floor: tree PSS %.1f, renderer PSS %.1f, renderer anonymous %.1f MiB\n", f[0], f[1],
                f[2]);
  }
  print_regions_header();
  print_regions("program", app.program_pid());
  if (floor) print_regions("floor", floor->program_pid());
  print_thread_names(app.program_pid(), floor ? floor->program_pid() : 0);
  print_renderers(app, floor, "with all seven pages");
  std::printf("\n%-16s %12s %14s %14s\n", "page let go of", "tree PSS", "renderer PSS", "renderer anon");
  for (const char* route : kWindowRoutes) {
    (void)app.evaluate(route, "location.replace('quillow://app/brand/title-logo.webp'), true");
    std::this_thread::sleep_for(5s);
    const auto after = settled_memory(app, route);
    std::printf("%-16s %+12.1f %+14.1f %+14.1f\n", route, after[0] - before[0], after[1] - before[1],
                after[2] - before[2]);
    std::fflush(stdout);
    before = after;
  }
  std::printf("left: seven pictures: tree PSS %.1f, renderer PSS %.1f, renderer anonymous %.1f MiB\n", before[0],
              before[1], before[2]);
  print_renderers(app, floor, "once the program's pages are gone (the floor's stay)");
  return 0;
}

// Writes a snapshot of the renderer's JS heap (all seven pages share it)
// to `file`, after a full garbage collection; false when it came in part.
bool write_heap_snapshot(RunningApp& app, const fs::path& file) {
  auto targets = list_targets(app.debug_port());
  std::optional<CdpSession> session;
  if (targets)
    for (const auto& t : *targets)
      if (t.type == "page" && !session)
        if (auto s = CdpSession::connect(t.websocket_url)) session.emplace(std::move(*s));
  if (!session) {
    std::fprintf(stderr, "no session with a page\n");
    return false;
  }
  (void)session->call("HeapProfiler.enable", Json::object(), 20s);
  (void)session->call("HeapProfiler.collectGarbage", Json::object(), 20s);
  if (auto taken = session->call("HeapProfiler.takeHeapSnapshot", {{"reportProgress", false}}, 300s); !taken) {
    std::fprintf(stderr, "takeHeapSnapshot: %s\n", taken.error().c_str());
    return false;
  }
  std::string text;
  int chunks = 0;
  for (const auto& e : session->events())
    if (e.value("method", "") == "HeapProfiler.addHeapSnapshotChunk") {
      text += e["params"].value("chunk", "");
      ++chunks;
    }
  // The session keeps only its latest events: a snapshot that lost its start is of no use.
  if (!text.starts_with("{\"snapshot\"")) {
    std::fprintf(stderr, "%d chunks of the snapshot, starting %s\n", chunks, text.substr(0, 40).c_str());
    return false;
  }
  std::ofstream(file) << text;
  return true;
}

// Visits the control panel's tabs in turn, four parts of `visits` each,
// printing the renderer's settled memory after each part: what grows from
// part to part is what the visits leave behind. With `snapshots`, a heap
// snapshot after the first and the third part (taken after the reading, as
// taking one costs the renderer memory of its own).
int heap_snapshots(RunningApp& app, int visits, const std::vector<std::string>& tabs, double step_seconds,
                   bool snapshots) {
  const fs::path keep = fs::temp_directory_path();
  std::printf("%d visits a part through %zu tabs, one every %.1f s\n", visits, tabs.size(), step_seconds);
  const auto at_start = settled_memory(app, "/pet");
  std::printf("   0 visits: renderer anonymous %.1f MiB\n", at_start[2]);
  int visited = 0;
  for (int part = 1; part <= 4; ++part) {
    for (; visited < part * visits; ++visited) {
      const std::string& tab = tabs[visited % tabs.size()];
      // "js:<file>": a visit runs that script in the panel's page instead.
      if (tab.starts_with("js:")) {
        std::ifstream in(tab.substr(3));
        std::stringstream script;
        script << in.rdbuf();
        if (auto r = app.evaluate("/pets", script.str(), 60s); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
      } else {
        (void)app.invoke("/pets", "open_control_panel_window", {{"tab", tab}});
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(step_seconds));
    }
    const auto settled = settled_memory(app, "/pet");
    const PageCounts c = sample_page(app, "/pet");
    std::printf("%4d visits: renderer anonymous %.1f MiB (%+.1f), JS heap %.2f MiB, nodes %.0f, listeners %.0f",
                visited, settled[2], settled[2] - at_start[2], c.heap_mib, c.nodes, c.listeners);
    if (snapshots && part % 2 == 1) {
      const fs::path file = keep / ("quillow-heap-" + std::to_string(visited) + ".heapsnapshot");
      std::printf("; %s %s", write_heap_snapshot(app, file) ? "snapshot" : "no snapshot", file.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

// Engine flags for one side of the run, from the bench's environment: the
// program's own environment never passes them on.
std::map<std::string, std::string> engine_flags(const char* variable) {
  const char* flags = std::getenv(variable);
  if (!flags || !*flags) return {};
  std::printf("%s: %s\n", variable, flags);
  return {{"QTWEBENGINE_CHROMIUM_FLAGS", flags}};
}

}  // namespace

int main(int argc, char** argv) {
  const bool per_page = argc > 1 && std::string(argv[1]) == "pages";
  const bool heap = argc > 1 && std::string(argv[1]) == "heap";
  if (per_page || heap) --argc, ++argv;
  const double minutes = argc > 1 ? std::atof(argv[1]) : per_page ? 1 : 60;
  const double warm_up = argc > 2 ? std::atof(argv[2]) : 10;
  const int sample_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  const double step_seconds = argc > 4 ? std::max(5.0, std::atof(argv[4])) : 20;
  const bool with_floor = !heap && (argc <= 5 || std::string(argv[5]) != "no");
  // Which of the steps' actions run: "keys", "pet" (the click line and the
  // menu), "panel" (or "panel-one-tab": always on the pets tab; or
  // "panel-tabs": the panel stays shown and goes to the next tab every
  // step; "panel-tabs:pets+actions" only through those), comma-separated;
  // all but panel-tabs unless told.
  // "reminders": the first warm reminder every two minutes, each with its chime.
  const std::string actions = argc > 6 ? argv[6] : "keys,pet,panel";
  auto acting = [&](const std::string& what) {
    return ("," + actions + ",").find("," + what + ",") != std::string::npos;
  };
  const int settle_seconds = per_page ? static_cast<int>(minutes * 60) : 0;
  auto started = RunningApp::start(
      {.tray_host = false, .own_display = true, .environment = engine_flags("QUILLOW_SOAK_ENGINE_FLAGS")});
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
    SQLite::Statement insert(
        db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, kPetId);
    insert.exec();
  }
  const fs::path fixtures = fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips";
  for (const char* key : {"sit_idle", "lick_paw", "typing", "sleep_loop"}) {
    fs::create_directories(app.pets_dir() / kPetId);
    fs::copy(fixtures / key, app.pets_dir() / kPetId / key, fs::copy_options::recursive);
  }
  (void)app.invoke("/pets", "hide_control_panel_window");
  (void)app.invoke(
      "/pets", "patch_preferences",
      {{"patch", {{"activePetId", kPetId}, {"petVisible", true}, {"sleepAfterSeconds", 18000}, {"locale", "en"}}}});
  if (acting("reminders"))
    if (auto r = app.invoke(
            "/pets", "replace_reminder_rules",
            {{"rules", Json::array({{{"id", "move"}, {"enabled", true}, {"minutes", 2}, {"message", "Stretch"}}})}});
        !r) {
      std::fprintf(stderr, "reminders not set: %s\n", r.error().c_str());
      return 1;
    }
  (void)app.invoke("/pets", "refresh_current_pet");
  if (!app.wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) {
    std::fprintf(stderr, "pet not shown\n%s\n", app.output().c_str());
    return 1;
  }
  // Where the entrance ends: 72 px from the left.
  std::optional<RunningApp::XWindow> pet;
  eventually(
      [&] {
        for (const auto& w : app.visible_windows())
          if (w.x == 72) pet = w;
        return pet.has_value();
      },
      20s);
  if (!pet) {
    std::fprintf(stderr, "no pet window\n");
    return 1;
  }
  // The boot shows the control panel once its start-up is done, after the hide: hidden
  // once more, it is measured as the floor's hidden pages are.
  (void)app.invoke("/pets", "hide_control_panel_window");
  const std::string px = std::to_string(pet->x + pet->width / 2), py = std::to_string(pet->y + pet->height * 2 / 3);
  std::printf(
      "pet window %dx%d at %d,%d; 1920x1080 screen at scale 1; %.0f min, warm-up %.0f min, a sample every %d s, a step every %.0f s\n",
      pet->width, pet->height, pet->x, pet->y, minutes, warm_up, sample_seconds, step_seconds);

  // The floor: its page drawn in the pet's sprite box, its window where the pet's is.
  std::unique_ptr<RunningApp> floor;
  const fs::path floor_dir = fs::temp_directory_path() / ("quillow-soak-floor-" + std::to_string(::getpid()));
  struct RemovedAtEnd {
    fs::path dir;
    ~RemovedAtEnd() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_floor_dir{floor_dir};
  if (with_floor) {
    auto box = app.evaluate("/pet",
                            "(() => { const c = document.querySelector('[data-testid=\"pet-canvas\"]'); "
                            "return c ? [c.offsetWidth, c.offsetHeight] : null; })()");
    if (!box || !box->is_array()) {
      std::fprintf(stderr, "no sprite box\n");
      return 1;
    }
    const char* const clips[] = {"sit_idle", "lick_paw"};
    const auto pages = bench::write_floor_pages(floor_dir, clips, (*box)[0].get<int>(), (*box)[1].get<int>());
    ::setenv("QUILLOW_APP_BINARY", QUILLOW_FLOOR_BINARY, 1);
    auto floor_environment = engine_flags("QUILLOW_SOAK_FLOOR_ENGINE_FLAGS");
    floor_environment.merge(std::map<std::string, std::string>{
        {"QUILLOW_FLOOR_URL", "file://" + pages.pages.at("canvas").string() + "#/floor"},
        {"QUILLOW_FLOOR_HIDDEN_URL", "file://" + pages.pages.at("hidden").string()},
        {"QUILLOW_FLOOR_GEOMETRY", std::to_string(pet->width) + "x" + std::to_string(pet->height) + "+" +
                                       std::to_string(pet->x) + "+" + std::to_string(pet->y)}});
    auto floor_started =
        RunningApp::start({.tray_host = false, .own_display = true, .environment = std::move(floor_environment)});
    ::unsetenv("QUILLOW_APP_BINARY");
    if (!floor_started ||
        !eventually([&] { return (*floor_started)->window_of_size(pet->width, pet->height).has_value(); }, 30s)) {
      std::fprintf(stderr, "floor not shown\n");
      return 1;
    }
    floor = std::move(*floor_started);
    std::printf("floor: the same frames on a canvas, 8 a second, in a %dx%d box\n", (*box)[0].get<int>(),
                (*box)[1].get<int>());
  }

  if (per_page) return step_down_pages(app, floor.get(), settle_seconds);
  if (heap) {
    std::vector<std::string> tabs;
    std::istringstream named(argc > 2 ? argv[2] : "actions+pets+general+care+tasks");
    for (std::string tab; std::getline(named, tab, '+');) tabs.push_back(tab);
    return heap_snapshots(app, static_cast<int>(minutes), tabs, argc > 3 ? std::atof(argv[3]) : 3.0,
                          argc > 4 && std::string(argv[4]) == "snapshots");
  }

  const auto start = std::chrono::steady_clock::now();
  auto minute_now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
  };
  std::vector<Sample> samples;
  const char* tabs[] = {"actions", "pets", "general", "care", "tasks"};
  std::vector<std::string> shown_tabs;
  if (const auto at = ("," + actions).find(",panel-tabs"); at != std::string::npos) {
    std::string list = actions.substr(at + std::strlen("panel-tabs"));
    list = list.substr(0, list.find(','));
    if (list.empty()) shown_tabs.assign(std::begin(tabs), std::end(tabs));
    for (std::istringstream named(list.substr(list.empty() ? 0 : 1)); std::getline(named, list, '+');)
      shown_tabs.push_back(list);
  }
  // QUILLOW_SOAK_SNAPSHOTS="5,15,25": JS heap snapshots at those minutes, each at the
  // first sample from then on (for heap_diff.mjs). Taking one costs the renderer memory
  // of its own for a while: its figures around a snapshot do not compare with the others.
  std::vector<double> snapshot_minutes;
  if (const char* at = std::getenv("QUILLOW_SOAK_SNAPSHOTS")) {
    std::istringstream named(at);
    for (std::string minute; std::getline(named, minute, ',');) snapshot_minutes.push_back(std::atof(minute.c_str()));
    std::sort(snapshot_minutes.begin(), snapshot_minutes.end());
  }
  int step = 0;
  auto next_sample = start;
  while (minute_now() < minutes) {
    // Every step: a few keys typed; every third: a click line, the menu
    // opened and closed, the control panel shown on another tab and hidden.
    if (acting("keys")) app.run_xdotool({"key", "a", "s", "d", "f", "j", "k", "l"});
    if (step % 3 == 0 && acting("pet")) {
      app.run_xdotool({"mousemove", "--sync", px, py});
      std::this_thread::sleep_for(400ms);
      app.run_xdotool({"click", "1"});
      std::this_thread::sleep_for(1500ms);
      app.run_xdotool({"click", "3"});
      std::this_thread::sleep_for(800ms);
      app.run_xdotool({"key", "Escape"});
      app.run_xdotool({"mousemove", "1800", "60"});
    }
    if (step % 3 == 0 && (acting("panel") || acting("panel-one-tab"))) {
      const char* tab = acting("panel") ? tabs[(step / 3) % std::size(tabs)] : "pets";
      (void)app.invoke("/pets", "open_control_panel_window", {{"tab", tab}});
      std::this_thread::sleep_for(1500ms);
      (void)app.invoke("/pets", "hide_control_panel_window");
    }
    if (!shown_tabs.empty())
      (void)app.invoke("/pets", "open_control_panel_window", {{"tab", shown_tabs[step % shown_tabs.size()]}});
    // Samples come 40 s after the menu, the bubble and the panel were last
    // shown, when the engine has let go of their surfaces.
    ++step;
    if (step % 3 == 0 && std::chrono::steady_clock::now() >= next_sample) {
      Sample s{minute_now(), sample_processes(app), {}, {}};
      for (const char* page : kPages) s.pages[page] = sample_page(app, page);
      if (floor) {
        (void)floor->call("/floor", "HeapProfiler.collectGarbage", Json::object(), 20s);
        s.floor = sample_processes(*floor);
      }
      print_sample(s);
      if (!snapshot_minutes.empty() && s.minute >= snapshot_minutes.front()) {
        const fs::path file =
            fs::temp_directory_path() / ("quillow-soak-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(static_cast<int>(s.minute)) + "min.heapsnapshot");
        std::printf("  %s %s\n", write_heap_snapshot(app, file) ? "snapshot" : "no snapshot", file.c_str());
        snapshot_minutes.erase(snapshot_minutes.begin());
      }
      // Where the growth after the warm-up starts from.
      if (s.minute >= warm_up && (samples.empty() || samples.back().minute < warm_up))
        print_renderers(app, floor.get(), "at the end of the warm-up");
      samples.push_back(std::move(s));
      next_sample += std::chrono::seconds(sample_seconds);
    }
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(step_seconds * step)));
  }
  print_regions_header();
  print_regions("program", app.program_pid());
  if (floor) print_regions("floor", floor->program_pid());
  print_thread_names(app.program_pid(), floor ? floor->program_pid() : 0);
  print_renderers(app, floor.get(), "at the end");
  if (auto code = app.exit_code()) std::printf("the program ended with %d\n", *code);
  // What of the growth the engine hands back when asked: caches filled up to
  // their limits go, memory still held does not.
  {
    const auto ours = settled_memory(app, "/pet");
    std::printf(
        "\nafter a critical memory-pressure signal: tree PSS %.1f, renderer PSS %.1f, renderer anonymous %.1f MiB",
        ours[0], ours[1], ours[2]);
    if (floor) {
      const auto theirs = settled_memory(*floor, "/floor");
      std::printf(" | floor %.1f, %.1f, %.1f", theirs[0], theirs[1], theirs[2]);
    }
    std::printf("\n");
  }

  // Five samples from the end of the warm-up against the last five.
  std::vector<const Sample*> first, final;
  for (const auto& s : samples)
    if (s.minute >= warm_up && first.size() < 5) first.push_back(&s);
  // The last ones come after the first five, never from the warm-up.
  for (auto it = samples.rbegin(); it != samples.rend() && final.size() < 5 && !first.empty(); ++it)
    if (it->minute > first.back()->minute) final.insert(final.begin(), &*it);
  if (first.empty() || final.empty()) {
    std::printf("too short for a summary\n");
    return 0;
  }
  auto median = [](const std::vector<const Sample*>& of, auto value) {
    std::vector<double> v;
    for (const Sample* s : of) v.push_back(value(*s));
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  auto line = [&](const char* what, const char* unit, auto value) {
    const double b = median(first, value), l = median(final, value);
    std::printf("  %-34s %8.2f -> %8.2f %s (%+.1f %%)\n", what, b, l, unit, growth(b, l));
  };
  std::printf("\ngrowth, median of %zu samples at %.1f-%.1f min against %zu at %.1f-%.1f min:\n", first.size(),
              first.front()->minute, first.back()->minute, final.size(), final.front()->minute, final.back()->minute);
  for (auto field : {&ProcessMemory::anon, &ProcessMemory::priv, &ProcessMemory::pss}) {
    const char* name = field == &ProcessMemory::anon ? "anonymous" : field == &ProcessMemory::priv ? "private" : "PSS";
    line((std::string("process tree ") + name).c_str(), "MiB", [&](const Sample& s) { return s.total(field); });
  }
  for (bool of_floor : {false, true}) {
    std::map<std::string, int> kinds;
    for (const auto& p : of_floor ? samples.back().floor : samples.back().processes) kinds[p.kind]++;
    if (of_floor && !kinds.empty())
      line("floor tree anonymous", "MiB", [&](const Sample& s) { return s.total(&ProcessMemory::anon, true); });
    for (const auto& [kind, n] : kinds)
      for (auto field : {&ProcessMemory::anon, &ProcessMemory::priv}) {
        const std::string what =
            (of_floor ? "floor " : "") + kind + (field == &ProcessMemory::anon ? " anonymous" : " private");
        line(what.c_str(), "MiB", [&](const Sample& s) { return s.of_kind(kind, field, of_floor); });
      }
  }
  for (const char* page : kPages) {
    line((std::string(page) + " JS heap").c_str(), "MiB", [&](const Sample& s) { return s.pages.at(page).heap_mib; });
    line((std::string(page) + " nodes").c_str(), "", [&](const Sample& s) { return s.pages.at(page).nodes; });
    line((std::string(page) + " listeners").c_str(), "", [&](const Sample& s) { return s.pages.at(page).listeners; });
  }
  return 0;
}
