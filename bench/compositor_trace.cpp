// What the program's processes do several times a second with the pet hidden
// and with it playing its clips, beside the canvas floor (bench/floor_pages.h)
// showing the idle clip's frames in a window where the pet's is: an engine
// trace of each phase (the same length, the same run) counted by event, per
// second, per process, with the tasks the engine's compositor re-creations ran
// in, the renderer's and the browser's main threads' CPU by event (each event's
// own, outside the events it holds), and JavaScript CPU profiles of the canvas
// floor and of the pet page playing, by function. The traces and profiles are
// kept in the folder given for a closer look. For the engine's lifecycle
// steps (style, layout, paint, commit, script) trace the categories
// devtools.timeline,disabled-by-default-devtools.timeline,blink,v8,toplevel.
// QUILLOW_TRACE_PET_EDITS="NAME=SCRIPT|NAME=SCRIPT..." traces the playing pet
// once more after each script has run in its page (each on top of those before
// it): to find which part of the page's document or styles costs what.
//   quillow_compositor_trace_bench [seconds per phase] [trace folder] [categories, comma-separated]
// On an Xvfb of its own, 1920x1080x24, scale 1; fixture frames of 128 x 128.

#include "fixture_pet.h"
#include "floor_pages.h"
#include "js_profile.h"
#include "running_app.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <unistd.h>

using namespace quillow;
using namespace quillow::testing;

namespace {

namespace fs = std::filesystem;

// The trace categories unless told. Traced with "cc", the engine's renderer
// ends once the pet plays (it throws "basic_string: construction from null");
// the compositor's destruction shows under "shutdown" and "viz" as well.
constexpr const char* kCategories = "toplevel,shutdown,viz,ui,browser";

// The events counted, whatever their process.
constexpr const char* kCounted[] = {"Compositor::destructor",
                                    "LayerTreeHost::InitializeForReal",
                                    "ThreadControllerImpl::RunTask",
                                    "DelegatedFrameHost::WasShown",
                                    "DelegatedFrameHost::WasHidden",
                                    "RenderWidgetHostImpl::WasShown",
                                    "RenderWidgetHostImpl::WasHidden",
                                    "RenderWidgetHostImpl::SynchronizeVisualProperties",
                                    "RenderWidgetHostViewBase::UpdateScreenInfo",
                                    "Graphics.Pipeline"};

std::expected<Json, std::string> trace_for(CdpSession& session, std::chrono::seconds length,
                                           const std::string& categories) {
  Json config = {{"recordMode", "recordContinuously"}, {"includedCategories", Json::array()}};
  for (std::size_t at = 0; at < categories.size();) {
    const std::size_t end = std::min(categories.find(',', at), categories.size());
    config["includedCategories"].push_back(categories.substr(at, end - at));
    at = end + 1;
  }
  if (auto r = session.call("Tracing.start", {{"traceConfig", config}, {"transferMode", "ReturnAsStream"}}, 10s); !r)
    return std::unexpected("Tracing.start: " + r.error());
  std::this_thread::sleep_for(length);
  if (auto r = session.call("Tracing.end", Json::object(), 10s); !r)
    return std::unexpected("Tracing.end: " + r.error());
  std::string stream;
  eventually(
      [&] {
        (void)session.call("Runtime.evaluate", {{"expression", "1"}}, 5s);
        for (const auto& e : session.events())
          if (e.value("method", "") == "Tracing.tracingComplete") stream = e["params"].value("stream", "");
        return !stream.empty();
      },
      60s, 200ms);
  if (stream.empty()) return std::unexpected("no trace came");
  std::string text;
  for (;;) {
    auto chunk = session.call("IO.read", {{"handle", stream}, {"size", 1 << 20}}, 30s);
    if (!chunk) return std::unexpected("IO.read: " + chunk.error());
    text += (*chunk).value("data", "");
    if ((*chunk).value("eof", false)) break;
  }
  (void)session.call("IO.close", {{"handle", stream}}, 5s);
  auto parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("the trace is no JSON");
  return parsed.is_object() ? parsed["traceEvents"] : parsed;
}

struct Counts {
  // event name -> process -> count
  std::map<std::string, std::map<std::string, int>> by_name;
  // the top-level task a compositor re-creation ran in -> count
  std::map<std::string, int> recreated_in;
  // process and thread -> event name -> the thread's CPU in the event outside the
  // events it holds, microseconds
  std::map<std::string, std::map<std::string, double>> own_cpu;
};

// The threads whose CPU is told by event.
constexpr const char* kCpuThreads[] = {"Renderer CrRendererMain", "browser CrBrowserMain"};

// Each complete event's thread CPU less that of the events inside it, summed by name:
// what the thread did in the engine's own terms (style, layout, paint, commit, script).
void add_own_cpu(const Json& events, const std::function<std::string(int, int)>& thread_of, Counts& out) {
  struct Span {
    double begin, end, cpu;
    std::string name;
  };
  std::map<std::pair<int, int>, std::vector<Span>> spans;
  for (const auto& e : events)
    if (e.value("ph", "") == "X" && e.contains("tdur")) {
      const double ts = e.value("ts", 0.0);
      spans[{e.value("pid", 0), e.value("tid", 0)}].push_back(
          {ts, ts + e.value("dur", 0.0), e.value("tdur", 0.0), e.value("name", "")});
    }
  for (auto& [thread, list] : spans) {
    auto& sums = out.own_cpu[thread_of(thread.first, thread.second)];
    std::ranges::sort(
        list, [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.end > b.end; });
    std::vector<Span> open;
    const auto close = [&] {
      sums[open.back().name] += open.back().cpu;
      open.pop_back();
    };
    for (const Span& s : list) {
      while (!open.empty() && open.back().end <= s.begin) close();
      if (!open.empty()) open.back().cpu -= s.cpu;
      open.push_back(s);
    }
    while (!open.empty()) close();
  }
}

Counts count(const Json& events, pid_t browser) {
  Counts out;
  std::map<int, std::string> process_names;
  for (const auto& e : events)
    if (e.value("ph", "") == "M" && e.value("name", "") == "process_name")
      process_names[e.value("pid", 0)] = e["args"].value("name", "");
  std::map<std::pair<int, int>, std::string> thread_names;
  for (const auto& e : events)
    if (e.value("ph", "") == "M" && e.value("name", "") == "thread_name")
      thread_names[{e.value("pid", 0), e.value("tid", 0)}] = e["args"].value("name", "");
  auto process = [&](int pid) {
    if (pid == browser) return std::string("browser");
    auto it = process_names.find(pid);
    return it != process_names.end() && !it->second.empty() ? it->second : "pid " + std::to_string(pid);
  };
  // Top-level tasks of each thread, for the enclosing task of an event.
  struct Task {
    double begin, end;
    std::string what;
  };
  std::map<std::pair<int, int>, std::vector<Task>> tasks;
  for (const auto& e : events) {
    const std::string name = e.value("name", "");
    if (std::find(std::begin(kCounted), std::end(kCounted), name) != std::end(kCounted) && e.value("ph", "") != "E")
      out.by_name[name][process(e.value("pid", 0)) + " " + thread_names[{e.value("pid", 0), e.value("tid", 0)}]]++;
    if (name == "ThreadControllerImpl::RunTask" && e.value("ph", "") == "X") {
      const auto& args = e.contains("args") ? e["args"] : Json::object();
      std::string what = args.value("src_file", "") + " " + args.value("src_func", "");
      const double ts = e.value("ts", 0.0);
      tasks[{e.value("pid", 0), e.value("tid", 0)}].push_back({ts, ts + e.value("dur", 0.0), what});
    }
  }
  add_own_cpu(
      events,
      [&](int pid, int tid) {
        return process(pid) + " " + thread_names[{pid, tid}];
      },
      out);
  for (const auto& e : events) {
    if (e.value("name", "") != "Compositor::destructor" || e.value("ph", "") == "E") continue;
    const double ts = e.value("ts", 0.0);
    std::string in = "(no task)";
    for (const auto& t : tasks[{e.value("pid", 0), e.value("tid", 0)}])
      if (t.begin <= ts && ts <= t.end) in = t.what;
    out.recreated_in[process(e.value("pid", 0)) + ": " + in]++;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  const fs::path keep = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const std::string categories = argc > 3 ? argv[3] : kCategories;
  auto started = RunningApp::start_loaded({.tray_host = false, .own_display = true}, {"/pet", "/pets"});
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  auto& app = **started;
  add_fixture_pet(app, QUILLOW_SOURCE_DIR);
  (void)app.invoke("/pets", "hide_control_panel_window");
  (void)app.invoke("/pets", "patch_preferences",
                   {{"patch", {{"activePetId", kFixturePetId}, {"petVisible", false}, {"sleepAfterSeconds", 18000}}}});
  (void)app.invoke("/pets", "refresh_current_pet");
  std::this_thread::sleep_for(5s);
  if (!hide_control_panel(app)) std::fprintf(stderr, "the control panel stays on the screen\n");

  std::vector<std::pair<std::string, Counts>> phases;
  // `page`: how the URL of the page traced ends.
  auto phase_of = [&](RunningApp& run, const std::string& name, const std::string& page) {
    // A session of its own each time: showing the pet may give its window a new page.
    auto targets = list_targets(run.debug_port());
    std::optional<CdpSession> session;
    if (targets)
      for (const auto& t : *targets)
        if (t.type == "page" && t.url.ends_with(page))
          if (auto s = CdpSession::connect(t.websocket_url)) session.emplace(std::move(*s));
    if (!session) {
      std::fprintf(stderr, "%s: no session with the page\n", name.c_str());
      return false;
    }
    auto events = trace_for(*session, std::chrono::seconds(seconds), categories);
    if (!events) {
      std::fprintf(stderr, "%s: %s\n%s\n", name.c_str(), events.error().c_str(), run.output().c_str());
      return false;
    }
    std::ofstream(keep / ("quillow-trace-" + name + ".json")) << events->dump();
    phases.emplace_back(name, count(*events, run.program_pid()));
    return true;
  };
  auto phase = [&](const std::string& name) { return phase_of(app, name, "#/pet"); };
  if (!phase("hidden")) return 1;
  (void)app.invoke("/pets", "set_pet_visible", {{"visible", true}});
  if (!app.wait_for_log("[native] reveal-show-ok is_visible=true", 30s)) {
    std::fprintf(stderr, "pet not shown\n%s\n", app.output().c_str());
    return 1;
  }
  // The floor has no other window on the screen.
  if (!hide_control_panel(app)) std::fprintf(stderr, "the control panel stays on the screen\n");
  std::this_thread::sleep_for(5s);
  if (!phase("playing")) return 1;
  if (const char* edits = std::getenv("QUILLOW_TRACE_PET_EDITS")) {
    std::string list = edits;
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find('|', at), list.size());
      const std::string edit = list.substr(at, end - at);
      at = end + 1;
      const std::size_t eq = edit.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = edit.substr(0, eq);
      if (auto r = app.evaluate("/pet", edit.substr(eq + 1)); !r) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().c_str());
        return 1;
      }
      std::this_thread::sleep_for(2s);
      if (!phase(name)) return 1;
    }
  }
  // The canvas floor in a window where the pet's is, on a display of its own.
  const auto size = pet_window_size(app);
  const auto window = size ? app.window_of_size(size->first, size->second) : std::nullopt;
  if (!window) {
    std::fprintf(stderr, "the pet's window is not found\n");
    return 1;
  }
  const fs::path floor_dir = fs::temp_directory_path() / ("quillow-trace-floor-" + std::to_string(getpid()));
  const char* const clips[] = {"sit_idle"};
  const auto pages = bench::write_floor_pages(floor_dir, clips, size->first - 48, size->second - 16);
  {
    ::setenv("QUILLOW_APP_BINARY", QUILLOW_FLOOR_BINARY, 1);
    auto floor =
        RunningApp::start({.tray_host = false,
                           .own_display = true,
                           .environment = {{"QUILLOW_FLOOR_URL", "file://" + pages.pages.at("canvas").string()},
                                           {"QUILLOW_FLOOR_HIDDEN_URL", "file://" + pages.pages.at("hidden").string()},
                                           {"QUILLOW_FLOOR_GEOMETRY",
                                            std::to_string(window->width) + "x" + std::to_string(window->height) + "+" +
                                                std::to_string(window->x) + "+" + std::to_string(window->y)}}});
    ::unsetenv("QUILLOW_APP_BINARY");
    if (!floor ||
        !eventually([&] { return (*floor)->window_of_size(window->width, window->height).has_value(); }, 30s)) {
      std::fprintf(stderr, "the canvas floor did not show\n");
      return 1;
    }
    std::this_thread::sleep_for(5s);
    if (!phase_of(**floor, "canvas floor", "canvas.html")) return 1;
    // Its profile, to set beside the pet page's: what the engine does outside the page's code shows as (program).
    if (auto targets = list_targets((*floor)->debug_port()))
      for (const auto& t : *targets)
        if (t.type == "page" && t.url.ends_with("canvas.html"))
          if (auto s = CdpSession::connect(t.websocket_url)) {
            bench::print_js_profile(*s, std::chrono::seconds(seconds), keep, "canvas floor");
            break;
          }
  }
  std::error_code ec;
  fs::remove_all(floor_dir, ec);

  std::printf("events a second, %d s a phase (traces in %s)\n", seconds, keep.c_str());
  std::printf("%-50s %-36s", "event", "process and thread");
  for (const auto& [name, _] : phases) std::printf(" %10s", name.c_str());
  std::printf("\n");
  std::map<std::pair<std::string, std::string>, bool> rows;
  for (const auto& [_, c] : phases)
    for (const auto& [event, by_process] : c.by_name)
      for (const auto& [process, n] : by_process) rows[{event, process}] = true;
  for (const auto& [row, _] : rows) {
    std::printf("%-50s %-36s", row.first.c_str(), row.second.substr(0, 36).c_str());
    for (const auto& [name, c] : phases) {
      auto e = c.by_name.find(row.first);
      const int n = e == c.by_name.end() || !e->second.contains(row.second) ? 0 : e->second.at(row.second);
      std::printf(" %10.2f", double(n) / seconds);
    }
    std::printf("\n");
  }
  for (const char* thread : kCpuThreads) {
    std::printf("\n%s: the thread's CPU by event, outside the events each holds, ms a second\n", thread);
    std::map<std::string, double> most;
    for (const auto& [_, c] : phases)
      if (auto it = c.own_cpu.find(thread); it != c.own_cpu.end())
        for (const auto& [event, us] : it->second) most[event] = std::max(most[event], us);
    std::vector<std::string> rows;
    for (const auto& [event, us] : most)
      if (us / 1000 / seconds >= 0.05) rows.push_back(event);
    const auto in = [&](const Counts& c, const std::string& event) {
      auto it = c.own_cpu.find(thread);
      if (it == c.own_cpu.end()) return 0.0;
      auto e = it->second.find(event);
      return e == it->second.end() ? 0.0 : e->second / 1000 / seconds;
    };
    std::ranges::sort(rows, [&](const auto& a, const auto& b) { return most[a] > most[b]; });
    std::printf("%-56s", "event");
    for (const auto& [name, _] : phases) std::printf(" %12s", name.c_str());
    std::printf("\n");
    for (const auto& event : rows) {
      std::printf("%-56s", event.substr(0, 56).c_str());
      for (const auto& [_, c] : phases) std::printf(" %12.2f", in(c, event));
      std::printf("\n");
    }
    std::printf("%-56s", "all events");
    for (const auto& [_, c] : phases) {
      double all = 0;
      if (auto it = c.own_cpu.find(thread); it != c.own_cpu.end())
        for (const auto& [event, us] : it->second) all += us;
      std::printf(" %12.2f", all / 1000 / seconds);
    }
    std::printf("\n");
  }
  for (const auto& [name, c] : phases) {
    std::printf("\ncompositor re-creations while %s, by the task they ran in:\n", name.c_str());
    for (const auto& [task, n] : c.recreated_in) std::printf("  %6d  %s\n", n, task.c_str());
  }
  if (auto targets = list_targets(app.debug_port()))
    for (const auto& t : *targets)
      if (t.type == "page" && t.url.ends_with("#/pet"))
        if (auto s = CdpSession::connect(t.websocket_url)) {
          bench::print_js_profile(*s, std::chrono::seconds(seconds), keep, "pet page playing");
          break;
        }
  return 0;
}
