// Drives the built program under X: its log, its seven pages over the
// remote-debugging protocol, its scoped file scheme, its window events and
// its tray menu.

#include "running_app.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

// One row ties together three names of the same window: label is what the page's bridge reports,
// hash is the key tests pass to evaluate and the page's location.hash without its '#', and route
// is what the body and the test ids carry. They can differ: pet-scale has hash /scale and route
// scale.
struct WindowRoute {
  const char* label;
  const char* hash;
  const char* route;
};

// The route test walks this table and checks the page count against a literal 7, so a new window
// needs a row here, a new array size and a new count there.
constexpr std::array<WindowRoute, 7> kWindows = {{
    {"pet", "/pet", "pet"},
    {"control-panel", "/pets", "control-panel"},
    {"pet-menu", "/pet-menu", "pet-menu"},
    {"pet-scale", "/scale", "scale"},
    {"pet-bubble", "/bubble", "bubble"},
    {"screenshot", "/screenshot", "screenshot"},
    {"screenshot-pin", "/screenshot-pin", "screenshot-pin"},
}};

// The control panel is addressed by the hash it starts with. Tests go on using this key after a
// tab switch has changed location.hash to, say, '#/care'.
constexpr const char* kControlPanel = "/pets";
// Folder name of the one pet on disk. prepare_pet_files writes below it and the asset scheme test
// builds its addresses from it, so both must use the same value.
constexpr const char* kPetId = "0b7f1c52-2a4e-4c1e-9a57-3f1e8d2c6b10";

// A 1×1 PNG.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                  0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The parent folders are made first because an output stream creates a file but not its
// directories. The stream is a temporary, so the file is flushed and closed when the statement
// ends.
void write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

// Files for the scoped scheme: one inside the pets folder, others beside it.
void prepare_pet_files(const fs::path& home) {
  // This must be the same folder that pets_dir() names later, or the avatar that is expected to
  // load would not be found.
  const fs::path pets = home / "data" / "com.quillow.desktop" / "pets";
  write_png(pets / kPetId / "avatar.png");
  // The files outside the pets folder are real, readable pictures. An "error" for them therefore
  // shows that the scheme refused them, not that nothing was there.
  write_png(home / "outside.png");
  write_png(home / "data" / "com.quillow.desktop" / "beside-pets.png");
  // The link's own path lies inside the pets folder and only its target lies outside, so a check
  // of the path's text alone would let it through.
  fs::create_symlink(home / "outside.png", pets / kPetId / "link-out.png");
}

// Encodes the path byte by byte, so a slash becomes %2F and a non-ASCII letter becomes one escape
// for each of its UTF-8 bytes. For example /tmp/a b.png ends up as %2Ftmp%2Fa%20b.png after the
// host.
std::string asset_url(const fs::path& path) {
  // As the page builds it: "quillow-asset://localhost/" + encodeURIComponent(path).
  std::string out = "quillow-asset://localhost/";
  // The byte is taken as unsigned because std::isalnum is undefined for negative values other than
  // EOF, and a sign-extended byte would print as more than two hex digits.
  for (unsigned char c : path.string()) {
    // The listed marks are the ones encodeURIComponent leaves alone besides letters and digits.
    // Escaping them too would give an address the page itself never builds.
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else {
      // Four characters hold the percent sign, two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Whether an image at `url` loads in the page: "load" or "error".
std::string image_outcome(RunningApp& app, const std::string& url) {
  // The promise settles on whichever image event comes first, and evaluate hands back its value.
  // The address goes in through Json::dump, which yields a quoted and escaped string literal, so
  // an apostrophe that asset_url leaves as it is cannot end the script's string.
  const std::string expr =
      "new Promise(r => { const i = new Image(); i.onload = () => r('load'); "
      "i.onerror = () => r('error'); i.src = " +
      Json(url).dump() + "; })";
  // A failed evaluation comes back as text that is neither "load" nor "error", so the caller's
  // comparison fails and prints the reason.
  auto result = app.evaluate(kControlPanel, expr);
  return result ? result->get<std::string>() : "evaluate failed: " + result.error();
}

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : "error: " + r.error(); }

// One program for the checks that leave it running.
class RunningProgram : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failure is stored rather than asserted here,
  // so that SetUp can report it, with the program's output, in each test that depends on it.
  static void SetUpTestSuite() {
    auto started = RunningApp::start({.tray_host = true, .prepare = prepare_pet_files});
    if (!started) {
      // On this path app_ stays null. SetUp looks at start_error_ before it touches app_, which
      // keeps the null pointer from being used.
      start_error_ = new std::string(started.error());
      return;
    }
    // Ownership passes from the smart pointer to the static raw pointer, and TearDownTestSuite
    // deletes it.
    app_ = started->release();
    auto pages = app_->wait_for_pages(60s);
    // If the pages or the start-up fail, app_ stays set: its output belongs in the message, and
    // the teardown still has to delete it. The else keeps the long start-up wait from running once
    // the pages have already failed.
    if (!pages) start_error_ = new std::string(pages.error() + "\n" + app_->output());
    else if (!started_up()) start_error_ = new std::string("start-up did not finish\n" + app_->output());
    std::fprintf(stderr, "display %s, %s\n", app_->display().c_str(),
                 app_->tray_host_running() ? "tray host running" : "no tray host");
  }
  // Both pointers are cleared as well as deleted, because the suite can be run again in the same
  // process. SetUpTestSuite writes start_error_ only on failure, so a stale value would fail every
  // test of the next run.
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a program that has died is
  // reported here with its output instead of as a string of failed evaluations.
  void SetUp() override {
    ASSERT_EQ(start_error_, nullptr) << *start_error_;
    ASSERT_FALSE(app_->exit_code()) << "the program ended early:\n" << app_->output();
  }

  // Start-up shows the control panel when it is done, also after a close
  // request, and the panel's page titles its window once it has read the
  // preferences: the checks begin after both, whichever runs first.
  static bool started_up() {
    // The log line is awaited first, then the page is polled. Since both must hold, it does not
    // matter which of the two happened first.
    if (!app_->wait_for_log("[boot] boot pipeline ready", 60s)) return false;
    return eventually(
        [] {
          // An evaluation that fails, for instance because the page is not ready to answer, counts
          // as "not yet" and is tried again until the 30 seconds are over.
          auto r = app_->evaluate(kControlPanel, "document.body.dataset.route === 'control-panel'", 2s);
          return r && *r == true;
        },
        30s, 200ms);
  }

  // Waits until the page at `hash` has its bridge and has finished loading.
  static void wait_until_loaded(const std::string& hash) {
    // The document state alone is not enough, since the tests call through window.__QUILLOW_IPC__
    // straight afterwards. Both conditions are read in one evaluation, so they hold for the same
    // document.
    const bool loaded = eventually(
        [&] {
          auto r = app_->evaluate(hash, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
          return r && *r == true;
        },
        30s, 200ms);
    // ASSERT_TRUE returns only from this helper. The calling test is marked as failed but goes on
    // to its next statement unless it checks for a fatal failure itself.
    ASSERT_TRUE(loaded) << "page #" << hash << " did not load\n" << app_->output();
  }

  // All tests of the suite share this one process. What a test changes, such as the title, the
  // panel's tab or its visibility, is seen by those after it, so tests put such things back before
  // they end.
  static RunningApp* app_;
  static std::string* start_error_;
};

RunningApp* RunningProgram::app_ = nullptr;
std::string* RunningProgram::start_error_ = nullptr;

TEST_F(RunningProgram, native_log_starts_with_process_start_then_setup_enter) {
  // Waiting for the later of the two lines first means the log read next already reaches that far.
  ASSERT_TRUE(app_->wait_for_log("[native] zonel-setup-enter", 30s)) << app_->output();
  const auto lines = app_->log_lines();
  ASSERT_FALSE(lines.empty());
  // The version is part of the expected text and also stands in the test for a missing display, so
  // a version change touches both.
  const std::string expected_start = "[native] process-start version=2.4.6 os=linux arch=x86_64 exe=";
  ASSERT_TRUE(lines[0].starts_with(expected_start)) << lines[0];
  // Everything after "exe=" is taken as the path, so spaces in it do no harm and any field added
  // behind it would break the checks below.
  const fs::path exe = lines[0].substr(expected_start.size());
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_EQ(exe.filename(), "quillow");
  EXPECT_TRUE(fs::exists(exe)) << exe;
  auto setup = std::find(lines.begin(), lines.end(), "[native] zonel-setup-enter");
  EXPECT_NE(setup, lines.begin());
  // Without a tray host the line may rightly appear, so its absence is required only when one is
  // running.
  if (app_->tray_host_running()) {
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("[native] tray-unavailable")) << line;
  }
}

TEST_F(RunningProgram, each_window_shows_its_route_with_its_label) {
  auto pages = app_->wait_for_pages(30s);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(pages->size(), 7u);
  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.label);
    wait_until_loaded(w.hash);
    const bool panel = std::string_view(w.route) == "control-panel";
    // The control panel shows its splash, then its frame, in place of a
    // route placeholder; the body carries the route of the other views.
    const std::string selector = panel
                                     ? "[data-testid=\"route-control-panel\"], [data-testid=\"control-panel-splash\"], "
                                       "[data-testid=\"control-panel-frame\"]"
                                     : std::string("[data-testid=\"route-") + w.route + "\"]";
    // The script gathers all the values in one object, so they describe a single moment. The
    // selector contains double quotes and is therefore passed through Json::dump. A missing body
    // route becomes null, because an undefined property would not survive as JSON.
    const std::string expr =
        "({label: window.__QUILLOW_IPC__.label, hash: location.hash, origin: location.origin, "
        "shown: !!document.querySelector(" +
        Json(selector).dump() +
        "), "
        "bodyRoute: document.body.dataset.route || null})";
    // Declared outside the polling lambda so that the last answer remains for the comparisons
    // below and for the failure message.
    Json state;
    const bool shown = eventually(
        [&] {
          auto r = app_->evaluate(w.hash, expr, 2s);
          if (!r) return false;
          state = *r;
          // The body's route is required only of the other views, for the control panel any of its
          // three selectors is enough.
          return state["shown"] == true && (panel || state["bodyRoute"] == w.route);
        },
        20s, 200ms);
    EXPECT_TRUE(shown) << state.dump();
    EXPECT_EQ(state["label"], w.label);
    EXPECT_EQ(state["hash"], std::string("#") + w.hash);
    EXPECT_EQ(state["origin"], "quillow://app");
  }
}

// An allocator setting a process's C library took from its environment
// variable when it started: 0 when none was set, nothing when its table
// cannot be read. The loader keeps each setting beside the name of its
// variable (glibc 2.36: the value, then whether it was set, 16 and 8 bytes
// before the name).
std::optional<std::uint64_t> allocator_setting_of(pid_t pid, std::string_view variable) {
  // Works without help from the other process: it finds the mappings of the dynamic loader in
  // /proc, copies each one from the process's memory, searches the copy for the variable's name
  // and reads the value stored at a fixed distance before it.
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  // The zero bytes on both sides make the search match the whole name only, not a part of a longer
  // string. They also shift the match: the name itself starts one byte after the position found.
  const std::string name = std::string(1, '\0') + std::string(variable) + '\0';
  std::ifstream maps(dir + "maps");
  std::ifstream mem(dir + "mem", std::ios::binary);
  std::string line;
  while (std::getline(maps, line)) {
    // The loader appears on several lines, one for each of its segments, and the loop tries them
    // in turn until one contains the name.
    if (line.find("/ld-linux") == std::string::npos) continue;
    // std::stoul stops at the first character that is not a hex digit. In a line starting
    // "7f12a000-7f13b000 r--p" the first call gives 0x7f12a000 and the second, begun after the
    // dash, stops at the space.
    const unsigned long from = std::stoul(line.substr(0, line.find('-')), nullptr, 16);
    const unsigned long to = std::stoul(line.substr(line.find('-') + 1), nullptr, 16);
    std::string text(to - from, '\0');
    // A failed read of an earlier segment leaves the stream in an error state, in which the next
    // seek would fail as well.
    mem.clear();
    // A segment that cannot be read is passed over. If that happens to all of them, or the memory
    // file did not open, the function ends with no value rather than a wrong 0.
    if (!mem.seekg(static_cast<std::streamoff>(from)) ||
        !mem.read(text.data(), static_cast<std::streamsize>(text.size())))
      continue;
    const auto at = text.find(name);
    // The value starts at at + 1 - 16, that is at - 15, so a match closer than 15 bytes to the
    // start would reach before the buffer.
    if (at == std::string::npos || at < 15) continue;
    std::uint64_t value = 0;
    // Copied with memcpy because the position in the string need not be aligned for a 64-bit
    // integer.
    std::memcpy(&value, text.data() + at + 1 - 16, sizeof value);
    // The flag byte lies 8 bytes before the name. It decides whether the number counts: a value
    // whose flag is zero is reported as 0, the same as a variable that was not set.
    return text[at + 1 - 8] ? value : 0;
  }
  return std::nullopt;
}

// The renderer the seven pages share runs with a fixed allocator bound and
// at most two arenas, handed to the engine's helpers in their environment:
// with a moving bound what it frees stays in its heap, and with an arena for
// each thread in each of them. The program's own allocator, running before
// they were set, took neither. The renderer still goes by its own title.
TEST_F(RunningProgram, the_renderer_runs_with_a_fixed_allocator_bound_and_two_arenas) {
  struct Setting {
    const char* variable;
    std::uint64_t renderer;
  };
  // The expected numbers are 1048576 bytes and 2 arenas. They have to follow whatever the program
  // puts in its helpers' environment.
  const Setting settings[] = {{"MALLOC_MMAP_THRESHOLD_", 1024u * 1024u}, {"MALLOC_ARENA_MAX", 2u}};
  // A value set for the test itself could be inherited by the program, and then the check that its
  // own allocator took neither setting would no longer mean anything.
  for (const auto& s : settings)
    if (std::getenv(s.variable)) GTEST_SKIP() << "the test's own environment sets " << s.variable;
  const auto renderers = app_->renderer_processes();
  ASSERT_FALSE(renderers.empty()) << "no process goes by the renderer's title";
  for (const auto& s : settings) {
    SCOPED_TRACE(s.variable);
    for (pid_t pid : renderers) {
      // Reading another process's memory can be forbidden by the system. That says nothing about
      // the program, so the test is skipped, which also leaves both loops.
      const auto value = allocator_setting_of(pid, s.variable);
      if (!value) GTEST_SKIP() << "the renderer's loader cannot be read here";
      EXPECT_EQ(*value, s.renderer) << pid;
    }
    const auto own = allocator_setting_of(app_->program_pid(), s.variable);
    ASSERT_TRUE(own) << "the program's loader cannot be read";
    EXPECT_EQ(*own, 0u) << "the program's own allocator took it";
  }
}

// A sound (the reminder chime) starts the engine's audio process, which
// holds about 10 MiB; a while after the sound has ended it goes again.
TEST_F(RunningProgram, the_audio_process_ends_once_a_sound_has_played) {
  wait_until_loaded("/pet");
  // The descendants are listed anew on each call, because the audio process comes and goes while
  // the lambda is being polled.
  auto audio_running = [] {
    for (pid_t pid : app_->program_descendants())
      if (engine_process_kind(pid, app_->program_pid()).starts_with("utility:audio.")) return true;
    return false;
  };
  // The tone stops after 0.2 seconds and the context is closed after 0.5, once the tone is over.
  // The script returns true at once, so the evaluation does not wait for the sound.
  const char* tone =
      "(() => { const ctx = new AudioContext(); const tone = ctx.createOscillator();"
      " tone.connect(ctx.destination); tone.start(); tone.stop(ctx.currentTime + 0.2);"
      " setTimeout(() => ctx.close(), 500); return true; })()";
  // The second sound starts it again.
  for (int sound = 1; sound <= 2; ++sound) {
    SCOPED_TRACE(sound);
    auto played = app_->evaluate("/pet", tone);
    ASSERT_TRUE(played) << played.error();
    // The process must first be seen running. Without this step the next check could pass in the
    // moment before it has even started.
    ASSERT_TRUE(eventually(audio_running, 10s)) << "no audio process started";
    ASSERT_TRUE(eventually([&] { return !audio_running(); }, 30s, 250ms)) << "the audio process outlived the sound";
  }
}

TEST_F(RunningProgram, program_commands_reach_the_router) {
  wait_until_loaded(kControlPanel);
  wait_until_loaded("/pet");
  for (const char* hash : {kControlPanel, "/pet"}) {
    SCOPED_TRACE(hash);
    // The outer result only says whether the call got an answer, while "ok" and "error" inside it
    // are the answer. A refused command is therefore a successful invoke with ok false.
    auto missing = app_->invoke(hash, "Select_Pet");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ((*missing)["ok"], false) << missing->dump();
    EXPECT_EQ((*missing)["error"], "Command Select_Pet not found");

    // A known command with a missing argument fails in its wrapper.
    auto invalid = app_->invoke(hash, "client_pet_trace_log", Json::object());
    ASSERT_TRUE(invalid) << invalid.error();
    EXPECT_EQ((*invalid)["ok"], false) << invalid->dump();
    EXPECT_EQ(
        (*invalid)["error"],
        "invalid args `line` for command `client_pet_trace_log`: command client_pet_trace_log missing required key line");
  }
  // The unusual text makes the log line unmistakable: the argument must turn up in the log behind
  // the "[web]" prefix, which proves the command ran and did not merely answer ok.
  auto traced = app_->invoke(kControlPanel, "client_pet_trace_log", {{"line", "app-test-trace-probe"}});
  ASSERT_TRUE(traced) << traced.error();
  EXPECT_EQ((*traced)["ok"], true) << traced->dump();
  EXPECT_TRUE(app_->wait_for_log("[web] app-test-trace-probe", 5s));
}

TEST_F(RunningProgram, shell_commands_follow_the_page_allow_list) {
  struct Case {
    const char* command;
    Json args;
    bool accepted;
  };
  // The refused commands that take arguments are given them, so a refusal cannot be blamed on a
  // missing one. The accepted ones must answer ok, not just get past the list.
  const std::vector<Case> cases = {
      {"plugin:window|center", Json::object(), false},
      {"plugin:window|set_fullscreen", {{"value", true}}, false},
      {"plugin:clipboard-manager|read_text", Json::object(), false},
      {"plugin:global-shortcut|register", {{"shortcut", "Ctrl+K"}}, false},
      {"plugin:app|exit", Json::object(), false},
      {"plugin:window|set_title", {{"value", "x"}}, true},
      {"plugin:window|set_focus", Json::object(), true},
      {"plugin:window|internal_toggle_maximize", Json::object(), true},
      {"plugin:event|listen", {{"event", "x"}, {"handler", 1}}, true},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, true},
  };
  for (const char* hash : {kControlPanel, "/screenshot"}) {
    wait_until_loaded(hash);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(hash) + " " + c.command);
      auto r = app_->invoke(hash, c.command, c.args);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["ok"], c.accepted) << r->dump();
      // The wording matters here: an unknown command or a bad argument also gives ok false, and
      // only "not allowed" shows that the list was the cause.
      if (!c.accepted) {
        EXPECT_NE((*r)["error"].get<std::string>().find("not allowed"), std::string::npos) << r->dump();
      }
    }
  }
  // Being on the list does not excuse a command from its argument check: the same set_title that
  // was accepted above fails without a value.
  auto no_value = app_->invoke(kControlPanel, "plugin:window|set_title", Json::object());
  ASSERT_TRUE(no_value) << no_value.error();
  EXPECT_EQ((*no_value)["ok"], false) << no_value->dump();
}

TEST_F(RunningProgram, set_title_names_the_native_window_exactly) {
  wait_until_loaded(kControlPanel);
  // The panel's native window is found by its size, here and in several other tests, so a change
  // of the panel's dimensions has to be made in all of them.
  auto panel = app_->window_of_size(996, 728);
  ASSERT_TRUE(panel) << "control panel window not visible";
  // The second title holds a dash beyond ASCII, which shows that the text survives the way from
  // the page to the window system undamaged.
  for (const std::string title : {"quillow-title-probe", "Bedienfeld — Haustier"}) {
    auto r = app_->invoke(kControlPanel, "plugin:window|set_title", {{"value", title}});
    ASSERT_TRUE(r && (*r)["ok"] == true) << describe(r);
    std::optional<std::string> shown;
    // The assignment inside the comparison keeps the last title read for the failure message. An
    // absent title compares unequal, so the polling simply goes on.
    EXPECT_TRUE(eventually([&] { return (shown = app_->window_title(panel->id)) == title; }, 5s))
        << shown.value_or("(no title)");
  }
  (void)app_->invoke(kControlPanel, "plugin:window|set_title", {{"value", ""}});
}

TEST_F(RunningProgram, asset_scheme_serves_only_files_below_the_pets_folder) {
  wait_until_loaded(kControlPanel);
  const fs::path pets = app_->pets_dir();
  const fs::path home = app_->home();
  struct Case {
    std::string name;
    std::string url;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"pet avatar", asset_url(pets / kPetId / "avatar.png"), "load"},
      {"missing file in the pets folder", asset_url(pets / kPetId / "missing.png"), "error"},
      {"file outside the data folders", asset_url(home / "outside.png"), "error"},
      {"file beside the pets folder", asset_url(home / "data/com.quillow.desktop/beside-pets.png"), "error"},
      {"dot-dot out of the pets folder", asset_url(pets / kPetId / ".." / ".." / "beside-pets.png"), "error"},
      {"link out of the pets folder", asset_url(pets / kPetId / "link-out.png"), "error"},
      {"relative path", "quillow-asset://localhost/" + std::string(kPetId) + "%2Favatar.png", "error"},
      {"other host", "quillow-asset://elsewhere/" + asset_url(pets / kPetId / "avatar.png").substr(26), "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.url);
    EXPECT_EQ(image_outcome(*app_, c.url), c.outcome);
  }
}

TEST_F(RunningProgram, page_runs_under_the_content_security_policy) {
  wait_until_loaded(kControlPanel);
  // The policy has to be the head's first element, because a policy given in a meta tag does not
  // apply to content that comes before it.
  auto meta = app_->evaluate(kControlPanel,
                             "document.head.firstElementChild.getAttribute('http-equiv') + ' ' + "
                             "document.head.firstElementChild.getAttribute('content')");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_TRUE(meta->get<std::string>().starts_with("Content-Security-Policy default-src 'self' quillow:")) << *meta;

  // A picture from anywhere else is refused by the policy before any request.
  auto violation = app_->evaluate(
      kControlPanel,
      "new Promise(r => { document.addEventListener('securitypolicyviolation', e => r(e.effectiveDirective), "
      "{once: true}); const i = new Image(); i.src = 'http://127.0.0.1:9/x.png'; setTimeout(() => r('none'), 5000); })");
  // The listener is registered before the image address is set, so the event cannot be missed. The
  // five-second timer settles the promise with "none", which turns a missing violation into a
  // plain mismatch instead of an evaluation that never ends.
  ASSERT_TRUE(violation) << violation.error();
  EXPECT_EQ(*violation, "img-src");
  // The page's own stylesheet still applies.
  auto sheets = app_->evaluate(kControlPanel, "document.styleSheets.length");
  ASSERT_TRUE(sheets) << sheets.error();
  EXPECT_GE(sheets->get<int>(), 2);
}

TEST_F(RunningProgram, a_window_never_leaves_the_page) {
  wait_until_loaded("/screenshot");
  (void)app_->evaluate("/screenshot", "location.href = 'http://127.0.0.1:9/elsewhere'; true");
  // The expected text stops after the host, so the check does not depend on how the rest of the
  // address is logged.
  EXPECT_TRUE(app_->wait_for_log("[native] navigation-refused http://127.0.0.1", 5s));
  // Asks for the origin and the bridge together: a page that had been replaced would lose one or
  // the other, even if something still answered under this hash.
  auto still = app_->evaluate("/screenshot", "location.origin + ' ' + typeof window.__QUILLOW_IPC__.invoke");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, "quillow://app function");
}

TEST_F(RunningProgram, a_main_frame_sent_to_a_local_document_is_put_back_on_its_route) {
  for (const char* target : {"about:blank", "about:srcdoc"}) {
    SCOPED_TRACE(target);
    wait_until_loaded("/screenshot");
    (void)app_->evaluate("/screenshot", std::string("location.href = '") + target + "'; true");
    // The refusal has to be in the log before the load is checked. Otherwise the old document,
    // still complete for a moment, could satisfy wait_until_loaded before the navigation had
    // begun.
    EXPECT_TRUE(app_->wait_for_log(std::string("[native] navigation-refused ") + target, 10s)) << app_->output();
    wait_until_loaded("/screenshot");
    // Origin and hash are compared together, so being back on the right page but on another route
    // would fail too.
    auto back = app_->evaluate("/screenshot", "location.origin + location.hash");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "quillow://app#/screenshot");
  }
}

TEST_F(RunningProgram, arguments_nested_too_deep_are_refused_and_the_program_lives_on) {
  wait_until_loaded("/screenshot-pin");
  // Straight to the channel, as a page script could: the text is never parsed.
  auto answer =
      app_->evaluate("/screenshot-pin",
                     "new Promise(r => new QWebChannel(qt.webChannelTransport, ch => {"
                     "  const b = ch.objects.quillowBridge;"
                     "  b.replied.connect((id, ok, json) => { if (id === 987654) r([ok, JSON.parse(json)]); });"
                     "  b.invoke(987654, 'client_trace_log', '['.repeat(50000));"
                     "}))",
                     20s);
  // The 50000 opening brackets are not valid JSON either. An answer that speaks of depth and not
  // of a syntax error shows that the nesting was judged first. The call id serves to pick this
  // reply out of all those the bridge signals.
  ASSERT_TRUE(answer) << answer.error() << "\n" << app_->output();
  EXPECT_EQ(*answer, Json::array({false,
                                  "invalid args for command `client_trace_log`: the arguments are nested deeper "
                                  "than 256 levels"}));
  EXPECT_FALSE(app_->exit_code());
  // The second channel took the page's transport: load the page again.
  (void)app_->evaluate("/screenshot-pin", "location.reload(); true");
  wait_until_loaded("/screenshot-pin");
  // An ordinary call after the reload shows that the page has a working bridge again, which the
  // next test on this window relies on.
  auto r = app_->invoke("/screenshot-pin", "client_pet_trace_log", {{"line", "after-deep-args"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true) << r->dump();
}

TEST_F(RunningProgram, arguments_too_large_are_refused_before_anything_reads_them) {
  wait_until_loaded("/screenshot-pin");
  // The limit is 16 * 1024 * 1024 = 16777216 characters. The text {"line":"..."} adds 9 characters
  // before the x's and 2 after them, which gives the 16777227 in the message. Renaming the
  // argument would change that number.
  const std::string refused =
      "invalid args for command `client_trace_log`: the arguments are 16777227 characters long, "
      "more than the 16777216 allowed";
  // Through the page's bridge: refused before the text leaves the page.
  auto answer = app_->evaluate("/screenshot-pin",
                               "window.__QUILLOW_IPC__.invoke('client_trace_log', {line: 'x'.repeat(16777216)})"
                               ".then(() => 'resolved', e => e)",
                               20s);
  ASSERT_TRUE(answer) << answer.error();
  // The page's bridge rejects with the bare message, so the same string serves for this path and
  // for the direct one below.
  EXPECT_EQ(*answer, refused);
  const std::string refused_line = "[native] bridge-refused screenshot-pin: " + refused;
  // This check must come before the direct call, which is expected to write this very line. The
  // one-second wait gives a wrongly sent request time to show up in the log.
  EXPECT_FALSE(app_->wait_for_log(refused_line, 1s)) << "the page sent it";
  // Straight to the channel, as a page script could: refused before it is copied or parsed.
  answer = app_->evaluate("/screenshot-pin",
                          "new Promise(r => new QWebChannel(qt.webChannelTransport, ch => {"
                          "  const b = ch.objects.quillowBridge;"
                          "  b.replied.connect((id, ok, json) => { if (id === 987655) r([ok, JSON.parse(json)]); });"
                          "  b.invoke(987655, 'client_trace_log', JSON.stringify({line: 'x'.repeat(16777216)}));"
                          "}))",
                          30s);
  ASSERT_TRUE(answer) << answer.error() << "\n" << app_->output();
  EXPECT_EQ(*answer, Json::array({false, refused}));
  EXPECT_TRUE(app_->wait_for_log(refused_line, 5s));
  // Had the command run, its text would be in the log, so the absence of the x's confirms that the
  // refusal came before the work.
  for (const auto& line : app_->log_lines()) EXPECT_FALSE(line.starts_with("[trace] xxxx"));
  EXPECT_FALSE(app_->exit_code());
  (void)app_->evaluate("/screenshot-pin", "location.reload(); true");
  wait_until_loaded("/screenshot-pin");

  // A screenshot is the one call sized for more: a 20 MB image passes the check.
  answer = app_->evaluate(kControlPanel,
                          "window.__QUILLOW_IPC__.invoke('finish_screenshot', {input: {action: 'cancel', "
                          "imageDataUrl: 'data:image/png;base64,' + 'A'.repeat(20 << 20)}})"
                          ".then(() => 'answered', e => String(e))",
                          30s);
  ASSERT_TRUE(answer) << answer.error();
  // The image is 20 << 20 = 20971520 characters, above the general limit. Only the size message is
  // excluded: the command may still reject the call for a reason of its own.
  EXPECT_EQ(answer->get<std::string>().find("characters long"), std::string::npos) << *answer;
}

TEST_F(RunningProgram, losing_the_focus_sends_blur_to_that_window_only) {
  wait_until_loaded(kControlPanel);
  wait_until_loaded("/pet");
  // Each page counts for itself and starts from 0. The script resolves only after listen has, so
  // the focus is not moved before both listeners are in place.
  const char* listen =
      "window.__blurs = 0; window.__QUILLOW_IPC__.listen('zonel://blur', p => { window.__blurs++; window.__blurPayload = p; })"
      ".then(() => true)";
  for (const char* hash : {kControlPanel, "/pet"}) {
    auto r = app_->evaluate(hash, listen);
    ASSERT_TRUE(r && *r == true) << describe(r);
  }
  auto panel = app_->window_of_size(996, 728);
  ASSERT_TRUE(panel);
  // Focus to the panel, then away to the root window.
  ASSERT_TRUE(app_->set_input_focus(panel->id));
  // The panel needs time to take the focus first. If it were moved on at once, there might be no
  // focus to lose and no blur to hear.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app_->set_input_focus(std::nullopt));
  Json blurs;
  EXPECT_TRUE(eventually(
      [&] {
        // The payload is compared with null inside the page, where null can be told apart from
        // undefined. If no event has come, the comparison gives false.
        auto r = app_->evaluate(kControlPanel, "({n: window.__blurs, payload: window.__blurPayload === null})");
        if (r) blurs = *r;
        return r && (*r)["n"].get<int>() >= 1;
      },
      5s))
      << blurs.dump();
  EXPECT_EQ(blurs["payload"], true);
  // The pet's counter is read only after the panel's event has arrived, so a blur sent to both
  // windows has had its chance to show.
  auto pet = app_->evaluate("/pet", "window.__blurs");
  ASSERT_TRUE(pet) << pet.error();
  EXPECT_EQ(*pet, 0);
}

// A care setting changed in the panel is written to the database, and the
// pet window's page hears `prefs-updated` and reads the new record.
TEST_F(RunningProgram, a_care_setting_changed_in_the_panel_reaches_the_database_and_the_pet_window) {
  wait_until_loaded(kControlPanel);
  wait_until_loaded("/pet");
  // The loaded document may still show the splash. The frame is awaited because the steps below
  // need the panel's tabs.
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app_->evaluate(kControlPanel, "!!document.querySelector('[data-testid=\"control-panel-frame\"]')", 2s);
        return r && *r == true;
      },
      30s, 200ms))
      << app_->output();
  auto listening = app_->evaluate("/pet",
                                  "window.__prefsUpdates = 0; "
                                  "window.__QUILLOW_IPC__.listen('prefs-updated', () => { window.__prefsUpdates++; })"
                                  ".then(() => true)");
  ASSERT_TRUE(listening && *listening == true) << describe(listening);
  auto moved = app_->evaluate(kControlPanel, "location.hash = '#/care'; location.hash");
  ASSERT_TRUE(moved) << describe(moved);

  // Returns null while the tab is not there, and otherwise the state as the person sees it: the
  // switch as the text of its aria attribute, the reminders as booleans in the order shown.
  const char* care = R"((() => {
      const tab = document.querySelector('[data-testid="tab-care"]');
      if (!tab) return null;
      return {sound: tab.querySelector('.control-panel-toggle')?.getAttribute('aria-checked') ?? null,
              rules: [...tab.querySelectorAll('.care-reminder-enabled')].map(c => c.checked)};
    })())";
  Json shown;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app_->evaluate(kControlPanel, care, 2s);
        if (r) shown = *r;
        // The click below toggles, so the starting state has to be known: the sound must be on and
        // at least one rule shown. This also makes the read of rules[0] after the wait valid.
        return r && r->is_object() && (*r)["sound"] == "true" && !(*r)["rules"].empty();
      },
      20s, 200ms))
      << shown.dump();
  const bool first_rule_was = shown["rules"][0].get<bool>();

  // The sound is optional so that a missing row differs from a switched-off one. Comparing an
  // empty optional with false gives false, so the wait for "off" cannot be met by an empty table.
  struct Stored {
    std::optional<bool> sound;
    std::vector<bool> rules;
  };
  const auto stored = [&] {
    Stored out;
    // A new read-only connection is opened for each look and closed on return, so each one sees
    // what is committed by then and holds nothing open in between. A locked database is waited for
    // up to 5000 milliseconds.
    SQLite::Database db((app_->roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READONLY, 5000);
    SQLite::Statement sound(db, "SELECT reminder_sound_enabled FROM preferences WHERE singleton = 1");
    if (sound.executeStep()) out.sound = sound.getColumn(0).getInt() != 0;
    // Sorted by sort_order so that row 0 is the rule whose switch comes first in the tab.
    SQLite::Statement rules(db, "SELECT enabled FROM reminder_rules ORDER BY sort_order");
    while (rules.executeStep()) out.rules.push_back(rules.getColumn(0).getInt() != 0);
    return out;
  };
  const auto pet_updates = [&] {
    auto r = app_->evaluate("/pet", "window.__prefsUpdates", 2s);
    // A failed reading gives -1, which is below any real count and so does not end a wait for an
    // update.
    return r && r->is_number() ? r->get<int>() : -1;
  };
  const auto pet_record = [&] {
    auto r = app_->invoke("/pet", "get_preferences");
    return r && (*r)["ok"] == true ? (*r)["value"] : Json();
  };

  // The reminder sound switch: one patch of one column.
  auto clicked = app_->evaluate(
      kControlPanel, "document.querySelector('[data-testid=\"tab-care\"] .control-panel-toggle').click(), true");
  ASSERT_TRUE(clicked) << describe(clicked);
  // The stored value is checked first, then the event, then the record read through the pet's
  // bridge. A failure thus tells which step of the way broke.
  EXPECT_TRUE(eventually([&] { return stored().sound == false; }, 10s)) << app_->output();
  EXPECT_TRUE(eventually([&] { return pet_updates() >= 1; }, 10s)) << pet_updates();
  EXPECT_EQ(pet_record()["reminderSoundEnabled"], false) << pet_record().dump();

  // A reminder's own switch: the shown list is stored whole, the first rule flipped.
  const int before_rule = pet_updates();
  clicked = app_->evaluate(kControlPanel,
                           "document.querySelector('[data-testid=\"tab-care\"] .care-reminder-enabled').click(), true");
  ASSERT_TRUE(clicked) << describe(clicked);
  Stored rows;
  EXPECT_TRUE(eventually(
      [&] {
        rows = stored();
        // The sizes are compared first, which guards the access to row 0 and shows that flipping
        // one rule neither dropped nor added others.
        return rows.rules.size() == shown["rules"].size() && rows.rules[0] == !first_rule_was;
      },
      10s))
      << rows.rules.size() << " rows";
  EXPECT_TRUE(eventually([&] { return pet_updates() > before_rule; }, 10s)) << pet_updates();
  const Json record = pet_record();
  ASSERT_TRUE(record["warmReminderRules"].is_array()) << record.dump();
  ASSERT_EQ(record["warmReminderRules"].size(), shown["rules"].size()) << record.dump();
  EXPECT_EQ(record["warmReminderRules"][0]["enabled"], !first_rule_was) << record.dump();
  EXPECT_EQ(stored().sound, false) << "the rule change left the sound switch as it was";

  // Puts the panel back on the tab it had, since the program goes on to the next test.
  auto back = app_->evaluate(kControlPanel, "location.hash = '#/pets'; location.hash");
  ASSERT_TRUE(back) << describe(back);
}

// The tests below step through these with i % 5. Their switch counts, 5, 15, 25 and 40, are
// multiples of five, so each run ends on "pets" and the readings before and after are taken on a
// like footing.
const char* const kPanelTabs[] = {"care", "tasks", "general", "actions", "pets"};

// Shows the control panel on `tab` and waits until its page has the tab's
// hash and shows the tab.
void show_panel_tab(RunningApp& app, const std::string& tab) {
  // A failed call is fatal, but only for this function, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. A tab that does not appear in time is a non-fatal failure, so the
  // switching goes on.
  auto shown = app.invoke(kControlPanel, "open_control_panel_window", {{"tab", tab}});
  ASSERT_TRUE(shown && (*shown)["ok"] == true) << (shown ? shown->dump() : shown.error());
  EXPECT_TRUE(eventually(
      [&] {
        // Both the address and the drawn frame must agree, for example "#/care" and "care". The
        // hash alone could change before the tab is on screen.
        auto on = app.evaluate(
            kControlPanel, "[location.hash, document.querySelector('[data-testid=control-panel-frame]')?.dataset.tab]");
        return on && *on == Json::array({"#/" + tab, tab});
      },
      5s))
      << tab;
}

// The panel's page lives as long as the program: the engine keeps every
// same-page history entry it is given (its history length stops at 50,
// the entries do not), so tab switches must not add any.
TEST_F(RunningProgram, control_panel_tab_switches_leave_the_page_history_as_it_was) {
  wait_until_loaded(kControlPanel);
  // Both lengths are read: the page's own entry list and the session history, whose count stops
  // growing at its cap and would hide an increase from there on.
  const std::string entries = "[navigation.entries().length, history.length]";
  auto before = app_->evaluate(kControlPanel, entries);
  ASSERT_TRUE(before) << before.error();
  for (int i = 0; i < 15; ++i) ASSERT_NO_FATAL_FAILURE(show_panel_tab(*app_, kPanelTabs[i % 5]));
  auto after = app_->evaluate(kControlPanel, entries);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *before);
}

// State updates React still holds in the panel page's hook queues. An
// update that changed nothing stays queued until its component renders
// again; one that never does keeps every one.
constexpr const char* kQueuedUpdates =
    "(() => { const host = document.getElementById('root'); "
    "const key = host && Object.keys(host).find((k) => k.startsWith('__reactContainer$')); if (!key) return -1; "
    "let count = 0; const stack = [host[key].stateNode.current]; "
    "while (stack.length) { const fiber = stack.pop(); "
    "for (let hook = fiber.memoizedState; hook && typeof hook === 'object'; hook = hook.next ?? null) { "
    "const last = hook.queue?.pending; if (last) { let u = last; do { count++; u = u.next; } while (u && u !== last); } } "
    "if (fiber.child) stack.push(fiber.child); if (fiber.sibling) stack.push(fiber.sibling); } return count; })()";

TEST_F(RunningProgram, control_panel_tab_switches_leave_no_state_updates_queued) {
  wait_until_loaded(kControlPanel);
  // The script walks the page's component tree with a stack and follows each component's hooks. A
  // hook's pending field points at the last update of a ring, so counting starts there and ends
  // when the ring returns to it: three queued updates count as 3.
  auto before = app_->evaluate(kControlPanel, kQueuedUpdates);
  // A result of -1 means that no React root was found. Requiring 0 or more shows that the tree was
  // really walked, so a later low count is not an empty search.
  ASSERT_TRUE(before && before->get<int>() >= 0) << (before ? before->dump() : before.error());
  // With 25 switches, one update left behind by each would raise the count by 25, far above the
  // allowance of fewer than 5.
  for (int i = 0; i < 25; ++i) ASSERT_NO_FATAL_FAILURE(show_panel_tab(*app_, kPanelTabs[i % 5]));
  auto after = app_->evaluate(kControlPanel, kQueuedUpdates);
  ASSERT_TRUE(after) << after.error();
  // A few may be on their way; one per switch is a queue that never empties.
  EXPECT_LT(after->get<int>() - before->get<int>(), 5);
}

// Entries of every Set and Map the panel's page holds, after a garbage
// collection; -1 when the engine could not tell.
int entries_of_sets_and_maps(RunningApp& app) {
  (void)app.call(kControlPanel, "HeapProfiler.collectGarbage", Json::object(), 20s);
  // Names the group of remote handles made below. The handles themselves keep objects alive in the
  // engine, so the group is released after each kind.
  const std::string group = "held-entries";
  int entries = 0;
  for (const char* kind : {"Set", "Map"}) {
    auto prototype = app.call(kControlPanel, "Runtime.evaluate",
                              {{"expression", std::string(kind) + ".prototype"}, {"objectGroup", group}});
    // Each step feeds the next: the prototype's handle finds all objects that inherit from it, and
    // a function run on that array adds up their sizes, so sets of 3 and 5 entries give 8. A
    // failed step becomes an error that the later ones pass on.
    auto all = prototype && (*prototype)["result"].contains("objectId")
                   ? app.call(kControlPanel, "Runtime.queryObjects",
                              {{"prototypeObjectId", (*prototype)["result"]["objectId"]}, {"objectGroup", group}})
                   : std::unexpected("no prototype");
    auto sum = all && (*all)["objects"].contains("objectId")
                   ? app.call(kControlPanel, "Runtime.callFunctionOn",
                              {{"objectId", (*all)["objects"]["objectId"]},
                               {"functionDeclaration", "function () { return this.reduce((n, c) => n + c.size, 0); }"},
                               {"returnByValue", true}})
                   : std::unexpected("no objects");
    (void)app.call(kControlPanel, "Runtime.releaseObjectGroup", {{"objectGroup", group}});
    // The return comes after the release, so no handles stay behind on a failure either. Giving up
    // on one kind spoils the sum, so the function reports -1 instead of a partial count.
    if (!sum || !(*sum)["result"]["value"].is_number()) return -1;
    entries += (*sum)["result"]["value"].get<int>();
  }
  return entries;
}

// Each tab switch is a navigation request of its own; the page must keep
// none of them once handled.
TEST_F(RunningProgram, control_panel_tab_switches_leave_no_entries_in_the_pages_sets_and_maps) {
  wait_until_loaded(kControlPanel);
  // One round through all five tabs comes before the first count, so entries made when a tab is
  // shown for the first time do not look like growth.
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(show_panel_tab(*app_, kPanelTabs[i % 5]));
  const int before = entries_of_sets_and_maps(*app_);
  ASSERT_GE(before, 0);
  // One entry kept for each switch would add 40, while the limit is 40 / 4 = 10. That leaves room
  // for small changes that do not grow with the number of switches.
  constexpr int kSwitches = 40;
  for (int i = 0; i < kSwitches; ++i) ASSERT_NO_FATAL_FAILURE(show_panel_tab(*app_, kPanelTabs[i % 5]));
  const int after = entries_of_sets_and_maps(*app_);
  ASSERT_GE(after, 0);
  // The same five tabs shown again: one entry per switch is a list that never shrinks.
  EXPECT_LT(after - before, kSwitches / 4) << before << " -> " << after;
}

TEST_F(RunningProgram, closing_the_control_panel_hides_it_and_the_program_goes_on) {
  wait_until_loaded(kControlPanel);
  auto panel = app_->window_of_size(996, 728);
  ASSERT_TRUE(panel) << "control panel window not visible";
  // Errors are returned as text too, so a poll that never succeeds shows the reason in the
  // message.
  const auto visibility = [] {
    auto r = app_->evaluate(kControlPanel, "document.visibilityState");
    return r && r->is_string() ? r->get<std::string>() : "error: " + describe(r);
  };
  ASSERT_TRUE(app_->send_close_request(panel->id));
  EXPECT_TRUE(eventually([&] { return !app_->window_of_size(996, 728); }, 5s)) << "still shown after a close request";
  std::string seen;
  EXPECT_TRUE(eventually([&] { return (seen = visibility()) == "hidden"; }, 5s)) << seen;

  // Hidden to its page as well: no animation frames while it stays closed.
  auto counting = app_->evaluate(kControlPanel,
                                 "(function tick() { window.__hiddenFrames++; if (!window.__framesCounted) "
                                 "requestAnimationFrame(tick); })(); window.__hiddenFrames = 0; true");
  // The loop's first call runs at once, before any frame, and the counter is set to 0 after it.
  // Only callbacks that the engine really runs as animation frames are counted from here on.
  ASSERT_TRUE(counting) << counting.error();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app_->exit_code());
  EXPECT_FALSE(app_->window_of_size(996, 728)) << "shown again without being asked";
  EXPECT_EQ(visibility(), "hidden");
  auto frames = app_->evaluate(kControlPanel, "window.__hiddenFrames");
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 0) << "animation frames ran in the hidden panel";

  // The tray's first item shows it again, visible to its page.
  if (app_->tray_host_running()) {
    // The click goes to the middle of the icon: at x 100 with a width of 24 that is 112. Button 3
    // opens the menu, the pause lets it appear and take the keyboard, and then Down selects the
    // first item and Return activates it.
    auto icon = app_->tray_icon_window();
    ASSERT_TRUE(icon);
    app_->run_xdotool(
        {"mousemove", "--sync", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2)});
    app_->run_xdotool({"click", "3"});
    std::this_thread::sleep_for(500ms);
    app_->run_xdotool({"key", "Down", "Return"});
  } else {
    // Without a tray host there is no icon to click, so the panel is shown through its command and
    // the checks below stay the same.
    auto shown = app_->invoke(kControlPanel, "open_control_panel_window");
    ASSERT_TRUE(shown && (*shown)["ok"] == true) << describe(shown);
  }
  EXPECT_TRUE(eventually([&] { return app_->window_of_size(996, 728).has_value(); }, 5s));
  EXPECT_TRUE(eventually([&] { return (seen = visibility()) == "visible"; }, 5s)) << seen;
  frames = app_->evaluate(
      kControlPanel,
      "new Promise(r => requestAnimationFrame(() => { window.__framesCounted = true; r(window.__hiddenFrames); }))",
      5s);
  // The counting loop asked for its frame before this script did, and callbacks run in the order
  // requested, so its count has risen by the time the value is read. The flag set here ends the
  // loop.
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_GT(*frames, 0) << "no animation frames once shown again";
}

// A burst of save requests from one window (a double click, a page that
// asks again) opens one save dialog; the others bring it forward and save
// nothing. Once it is answered, the next request opens a new one.
TEST_F(RunningProgram, a_window_has_one_save_dialog_at_a_time) {
  wait_until_loaded(kControlPanel);
  auto shown = app_->invoke(kControlPanel, "open_control_panel_window");
  ASSERT_TRUE(shown && (*shown)["ok"] == true) << describe(shown);
  // The panel is shown before this list is taken. Any visible window whose id is not in it is then
  // counted as a dialog.
  std::vector<unsigned long> before;
  for (const auto& w : app_->visible_windows()) before.push_back(w.id);
  const auto dialogs = [&] {
    std::vector<RunningApp::XWindow> out;
    for (const auto& w : app_->visible_windows())
      if (std::ranges::find(before, w.id) == before.end()) out.push_back(w);
    return out;
  };
  // The script returns true without waiting for the requests, since one of them stays open until
  // its dialog is closed. Each call replaces the answer list, so the answers of the previous round
  // must all be in before asking again.
  const auto ask = [&](int times) {
    return app_->evaluate(
        kControlPanel, "window.__saveAnswers = []; for (let i = 0; i < " + std::to_string(times) +
                           "; i++) window.__QUILLOW_IPC__.invoke('download_pet_action_video', "
                           "{url: 'https://127.0.0.1:9/clip.mp4', fileName: 'clip.mp4'})"
                           ".then(v => window.__saveAnswers.push(v), e => window.__saveAnswers.push(String(e))); true");
  };
  const auto answers = [&] {
    auto r = app_->evaluate(kControlPanel, "window.__saveAnswers");
    return r ? *r : Json(r.error());
  };
  ASSERT_TRUE(ask(6));
  Json seen;
  // Five are answered at once, as cancelled; the sixth waits for the person.
  ASSERT_TRUE(eventually(
      [&] {
        return (seen = answers()) == Json::array({nullptr, nullptr, nullptr, nullptr, nullptr});
      },
      15s))
      << seen.dump();
  ASSERT_TRUE(eventually([&] { return !dialogs().empty(); }, 15s)) << app_->output();
  auto open = dialogs();
  EXPECT_EQ(open.size(), 1u);
  ASSERT_FALSE(open.empty());
  ASSERT_TRUE(app_->send_close_request(open.front().id));
  // A size of 6 shows that closing the dialog answered the waiting request and that no answer of
  // this round is outstanding when the list is replaced below.
  EXPECT_TRUE(eventually([&] { return (seen = answers()).size() == 6; }, 10s)) << seen.dump();
  EXPECT_TRUE(eventually([&] { return dialogs().empty(); }, 10s));

  // Answered: the window may ask again.
  ASSERT_TRUE(ask(1));
  ASSERT_TRUE(eventually([&] { return dialogs().size() == 1; }, 15s)) << app_->output();
  // Still empty while the dialog is open: this single request was not answered at once as the five
  // surplus ones were.
  EXPECT_EQ(answers(), Json::array());
  ASSERT_TRUE(app_->send_close_request(dialogs().front().id));
  EXPECT_TRUE(eventually([&] { return (seen = answers()) == Json::array({nullptr}); }, 10s)) << seen.dump();
}

TEST(StartingProgram, without_a_display_start_up_fails_with_101_and_a_panic_entry) {
  // Picks the first number from 1900 on that has no X socket file, so that no server should answer
  // there. If all hundred are taken it falls back to 1999.
  const int display = [] {
    for (int n = 1900; n < 2000; ++n) {
      if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return n;
    }
    return 1999;
  }();
  auto started = RunningApp::start({.tray_host = false, .display = ":" + std::to_string(display)});
  ASSERT_TRUE(started) << started.error();
  // The start itself succeeds, because the process is launched. The failure belongs to the program
  // and shows in its exit code and its log.
  auto code = (*started)->wait_for_exit(30s);
  ASSERT_TRUE(code) << "still running\n" << (*started)->output();
  EXPECT_EQ(*code, 101) << (*started)->output();
  const auto lines = (*started)->log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("[native] process-start version=2.4.6 "));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[panic] error while building zonel application: ");
  })) << (*started)->output();
}

// Start at login often starts the program before the desktop's panel.
TEST(LateTrayHost, the_icon_docks_when_a_tray_host_starts_after_the_program) {
  auto started = RunningApp::start({.tray_host = false});
  ASSERT_TRUE(started) << started.error();
  auto& app = **started;
  auto pages = app.wait_for_pages(60s);
  ASSERT_TRUE(pages) << pages.error() << "\n" << app.output();
  EXPECT_FALSE(app.tray_icon_window());
  // Whether a tray host can take over the display depends on the surroundings, so failing to start
  // one skips the test instead of failing it.
  if (!app.start_tray_host()) GTEST_SKIP() << "trayer did not take the tray on this display";
  EXPECT_TRUE(eventually([&] { return app.tray_icon_window().has_value(); }, 15s)) << app.output();
  // Read after the icon has docked, so this covers the time without a host as well: the program
  // must not have given up on the tray in between.
  const auto lines = app.log_lines();
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("[native] tray-unavailable")) << line;
}

TEST(StartingProgram, a_start_up_failure_is_shown_to_the_person_and_ends_with_101) {
  auto started = RunningApp::start({.tray_host = false, .prepare = [](const fs::path& home) {
                                      const fs::path data = home / "data" / "com.quillow.desktop";
                                      fs::create_directories(data);
                                      // The file has the database's name and 4096 bytes of plain
                                      // text. SQLite looks for its own header at the start of a
                                      // file and reports one without it as not being a database.
                                      std::ofstream(data / "quillow.sqlite3") << std::string(4096, 'x');
                                    }});
  ASSERT_TRUE(started) << started.error();
  auto& app = **started;
  std::optional<RunningApp::XWindow> box;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& w : app.visible_windows()) {
          // The box is recognised by its title alone. Its text is checked through the program's
          // output below.
          if (app.window_title(w.id) == "Quillow") box = w;
        }
        return box.has_value();
      },
      30s))
      << "no message box\n"
      << app.output();
  // The program must still be running while the box is open. It may end only after the close
  // request further down, which stands for the person's answer.
  EXPECT_FALSE(app.exit_code()) << "ended before the person saw the message";
  const std::string out = app.output();
  EXPECT_NE(out.find("Quillow could not start: database initialization failed: The database file "), std::string::npos)
      << out;
  // The file is kept for recovery, and the person learns where copies of it are made.
  EXPECT_NE(out.find(" is damaged (file is not a database). It was left as it is, so that it can be recovered. "
                     "There is no backup copy of it: one is made in " +
                     (app.home() / "data/com.quillow.desktop").string()),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("The log is at " + (app.home() / "local/com.quillow.desktop/logs/pet-visibility.log").string()),
            std::string::npos)
      << out;
  ASSERT_TRUE(app.send_close_request(box->id));
  auto code = app.wait_for_exit(15s);
  ASSERT_TRUE(code) << "still running\n" << app.output();
  EXPECT_EQ(*code, 101);
  const auto lines = app.log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with(
        "[panic] Failed to setup app: error encountered during setup hook: database initialization failed: ");
  })) << app.output();
}

// Chinese, Japanese and Korean text needs a face beyond Nunito; the panel in
// Japanese draws its title and its tabs with the Japanese Noto CJK face.
TEST(PanelLanguage, japanese_text_renders_with_a_cjk_face) {
  // This test changes the stored language, so it uses a program of its own and leaves the shared
  // one in its first language.
  auto started = RunningApp::start({.tray_host = false});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  ASSERT_TRUE(app.wait_for_pages(60s)) << app.output();
  const bool loaded = eventually(
      [&] {
        auto r = app.evaluate(kControlPanel, "!!document.querySelector('[data-testid=\"control-panel-frame\"]')", 2s);
        return r && *r == true;
      },
      30s, 200ms);
  ASSERT_TRUE(loaded) << app.output();
  auto patched = app.invoke(kControlPanel, "patch_preferences", {{"patch", {{"locale", "ja"}}}});
  ASSERT_TRUE(patched && (*patched)["ok"] == true) << describe(patched);
  const bool japanese = eventually(
      [&] {
        // The page's language and the logo are awaited together, because the next step reads the
        // title from the logo's alternative text. The preference "ja" appears on the document as
        // "ja-JP".
        auto r = app.evaluate(
            kControlPanel,
            "document.documentElement.lang === 'ja-JP' && "
            "!!document.querySelector('[data-testid=\"control-panel-frame\"] img.control-panel-brand-logo')",
            2s);
        return r && *r == true;
      },
      30s, 200ms);
  ASSERT_TRUE(japanese) << app.output();

  // The title as the header shows it when it is text (the logo's alternative text).
  auto title = app.evaluate(kControlPanel, R"((() => {
    const heading = document.createElement('h1');
    heading.className = 'control-panel-brand-fallback';
    heading.id = 'title-probe';
    heading.textContent = document.querySelector('img.control-panel-brand-logo').alt;
    document.querySelector('.control-panel-header-brand-copy').append(heading);
    return heading.textContent;
  })())");
  // The header shows its title as a picture, for which no font is used. The added heading has the
  // header's text style, so that the engine can be asked which faces draw it.
  ASSERT_TRUE(title && title->is_string()) << describe(title);
  const std::string title_text = title->get<std::string>();
  // In UTF-8 each byte of a non-ASCII character is 0x80 or above, so a title made only of Latin
  // letters is rejected here, before it could make the font check meaningless.
  ASSERT_TRUE(
      std::any_of(title_text.begin(), title_text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      << "not a Japanese title: " << title_text;

  // The order matters: the protocol's CSS domain needs the DOM domain enabled first.
  for (const char* domain : {"DOM.enable", "CSS.enable"}) ASSERT_TRUE(app.call(kControlPanel, domain)) << domain;
  // Depth 0 fetches just the root node, whose id is enough as the starting point for the selector
  // queries.
  auto document = app.call(kControlPanel, "DOM.getDocument", {{"depth", 0}});
  ASSERT_TRUE(document) << document.error();
  const int root = (*document)["root"]["nodeId"].get<int>();
  for (const char* selector : {"#title-probe", "[role=\"tab\"][aria-selected=\"true\"]"}) {
    auto node = app.call(kControlPanel, "DOM.querySelector", {{"nodeId", root}, {"selector", selector}});
    // The protocol answers a selector without a match with node id 0 instead of an error, so the
    // id has to be checked as well.
    ASSERT_TRUE(node && (*node)["nodeId"].get<int>() != 0) << selector << ": " << describe(node);
    auto fonts = app.call(kControlPanel, "CSS.getPlatformFontsForNode", {{"nodeId", (*node)["nodeId"]}});
    ASSERT_TRUE(fonts) << fonts.error();
    // Each face that drew part of the text, with its glyph count.
    std::vector<std::string> faces;
    for (const auto& font : (*fonts)["fonts"]) faces.push_back(font.value("familyName", std::string()));
    // One matching face is enough, because Latin letters or digits in the same text may be drawn
    // with another.
    EXPECT_TRUE(std::find(faces.begin(), faces.end(), "Noto Sans CJK JP") != faces.end())
        << selector << " drawn with: " << (*fonts)["fonts"].dump();
  }
}

// The CJK face is large; a session in English loads it only for text that needs
// it, and Chinese text in such a session still draws with the Chinese face.
TEST(PanelLanguage, an_english_session_loads_the_cjk_face_only_for_cjk_text) {
  auto started = RunningApp::start({.tray_host = false});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  ASSERT_TRUE(app.wait_for_pages(60s)) << app.output();
  for (const char* hash : {kControlPanel, "/pet"}) {
    const bool loaded = eventually(
        [&] {
          // The fonts must have settled and the view must have content before the memory maps are
          // read. Looking earlier could miss a face that was about to be loaded.
          auto r =
              app.evaluate(hash, "document.fonts.status === 'loaded' && !!document.querySelector('#root > *')", 2s);
          return r && *r == true;
        },
        30s, 200ms);
    ASSERT_TRUE(loaded) << hash << "\n" << app.output();
  }
  // A font file in use shows up by name among the renderer's memory mappings, so this tells
  // whether the face was loaded without asking the page.
  const auto cjk_mapped = [&] {
    for (pid_t pid : app.renderer_processes()) {
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      std::string line;
      while (std::getline(maps, line))
        if (line.find("NotoSansCJK") != std::string::npos) return true;
    }
    return false;
  };
  // With no renderer found, cjk_mapped would return false for lack of anything to search, and the
  // next check would pass without having tested anything.
  ASSERT_FALSE(app.renderer_processes().empty());
  EXPECT_FALSE(cjk_mapped()) << "an English session loaded the CJK face";

  auto added = app.evaluate(kControlPanel, R"((() => {
    const probe = document.createElement('p');
    probe.id = 'cjk-probe';
    probe.textContent = '\u4f60\u597d Mochi';
    document.body.append(probe);
    return probe.getBoundingClientRect().width > 0;
  })())");
  ASSERT_TRUE(added && *added == true) << describe(added);
  for (const char* domain : {"DOM.enable", "CSS.enable"}) ASSERT_TRUE(app.call(kControlPanel, domain)) << domain;
  auto document = app.call(kControlPanel, "DOM.getDocument", {{"depth", 0}});
  ASSERT_TRUE(document) << document.error();
  auto node = app.call(kControlPanel, "DOM.querySelector",
                       {{"nodeId", (*document)["root"]["nodeId"]}, {"selector", "#cjk-probe"}});
  ASSERT_TRUE(node && (*node)["nodeId"].get<int>() != 0) << describe(node);
  auto fonts = app.call(kControlPanel, "CSS.getPlatformFontsForNode", {{"nodeId", (*node)["nodeId"]}});
  ASSERT_TRUE(fonts) << fonts.error();
  std::vector<std::string> faces;
  for (const auto& font : (*fonts)["fonts"]) faces.push_back(font.value("familyName", std::string()));
  EXPECT_TRUE(std::find(faces.begin(), faces.end(), "Noto Sans CJK SC") != faces.end())
      << "drawn with: " << (*fonts)["fonts"].dump();
  EXPECT_TRUE(std::any_of(faces.begin(), faces.end(), [](const std::string& f) { return f.starts_with("Nunito"); }))
      << "drawn with: " << (*fonts)["fonts"].dump();
}

// A session ending (SIGTERM), Ctrl+C in a terminal (SIGINT) or a closed
// terminal or logout (SIGHUP) quits as the tray does.
TEST(QuittingProgram, a_quit_signal_ends_the_program_in_order_with_code_zero) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signo));
    // Declared outside the inner block so that it outlives the first program: the second one is
    // started on the same home and must find what the first one stored.
    KeptHome home;
    {
      // The inner block destroys this program object before the next start, so the second program
      // does not meet the first one still in place.
      auto started = RunningApp::start({.tray_host = false, .home = home.path});
      ASSERT_TRUE(started) << started.error();
      auto& app = **started;
      auto pages = app.wait_for_pages(60s);
      ASSERT_TRUE(pages) << pages.error() << "\n" << app.output();
      ASSERT_TRUE(eventually(
          [&] {
            auto r = app.evaluate(kControlPanel, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
            return r && *r == true;
          },
          30s));
      // Written just before the signal, so the value survives only if the page's storage is
      // brought to disk while the program quits.
      auto stored = app.evaluate(kControlPanel, "localStorage.setItem('quillow-signal-test', 'kept'); true");
      ASSERT_TRUE(stored && *stored == true) << describe(stored);
      ASSERT_EQ(::kill(app.program_pid(), signo), 0);
      auto code = app.wait_for_exit(20s);
      ASSERT_TRUE(code) << "still running\n" << app.output();
      EXPECT_EQ(*code, 0) << app.output();
      const auto lines = app.log_lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        // sigabbrev_np gives the name without its prefix, so SIGTERM is expected as "quit-signal
        // TERM".
        return l == std::string("[native] quit-signal ") + sigabbrev_np(signo);
      })) << app.output();
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), "[native] pet-exit-finished") != lines.end()) << app.output();
    }
    auto again = RunningApp::start({.tray_host = false, .home = home.path});
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE((*again)->wait_for_pages(60s));
    Json kept;
    EXPECT_TRUE(eventually(
        [&] {
          // The script gives null until the document is complete, which counts as "not yet". The
          // wait ends only on the stored value itself.
          auto r = (*again)->evaluate(
              kControlPanel, "document.readyState === 'complete' ? localStorage.getItem('quillow-signal-test') : null",
              2s);
          if (r) kept = *r;
          return r && *r == "kept";
        },
        30s))
        << kept.dump();
  }
}

// Any other signal whose default would end the process at once (a stray
// kill -USR1, an alarm, a power event, a real-time signal) quits in order
// too: the database is closed, so its write-ahead log is gone.
TEST(QuittingProgram, every_signal_that_would_end_the_program_quits_in_order_and_closes_the_database) {
  // The logged name is listed by hand because a real-time signal is reported by its distance from
  // RTMIN, as in "RTMIN+2".
  struct Case {
    int signo;
    std::string logged;
  };
  const std::vector<Case> cases = {{SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},        {SIGALRM, "ALRM"},
                                   {SIGQUIT, "QUIT"}, {SIGPWR, "PWR"},          {SIGVTALRM, "VTALRM"},
                                   {SIGXCPU, "XCPU"}, {SIGRTMIN + 2, "RTMIN+2"}};
  // One home serves all the cases, so each start also opens the database that the previous signal
  // left behind.
  KeptHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    auto started = RunningApp::start({.tray_host = false, .home = home.path});
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_TRUE(app.wait_for_pages(60s)) << app.output();
    ASSERT_TRUE(app.wait_until_loaded({kControlPanel}, 30s)) << app.output();
    const auto wal = app.roaming_dir() / "quillow.sqlite3-wal";
    // The log file must be seen while the program runs, otherwise its absence at the end would
    // prove nothing. SQLite removes it when the last connection closes in order, and a process
    // ended abruptly would leave it there.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(wal); }, 30s)) << "the open database has its log";
    ASSERT_EQ(::kill(app.program_pid(), c.signo), 0);
    auto code = app.wait_for_exit(20s);
    ASSERT_TRUE(code) << "still running\n" << app.output();
    EXPECT_EQ(*code, 0) << app.output();
    EXPECT_TRUE(app.wait_for_log("[native] quit-signal " + c.logged, 1s)) << app.output();
    EXPECT_TRUE(app.wait_for_log("[native] pet-exit-finished", 1s)) << app.output();
    EXPECT_FALSE(std::filesystem::exists(wal));
  }
}

// Two starts together (a double click, start at login racing the user): one
// program runs, the other hands over and ends with code 0.
TEST(StartingProgram, two_starts_at_once_leave_one_program_that_shows_its_panel) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    KeptHome home;
    // The second start follows without waiting for the first to get anywhere, so both can reach
    // the check for a running program at about the same time.
    auto first = RunningApp::start({.tray_host = false, .home = home.path});
    auto second = RunningApp::start({.tray_host = false, .home = home.path});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    RunningApp* ended = nullptr;
    RunningApp* running = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
          // Either program may win the race, so the test takes whichever exits first as the one
          // that handed over and treats the other as the one that stays.
          if ((*first)->exit_code()) ended = first->get(), running = second->get();
          else if ((*second)->exit_code()) ended = second->get(), running = first->get();
          return ended != nullptr;
        },
        30s))
        << (*first)->output() << "\n"
        << (*second)->output();
    // exit_code() is optional, and an empty one does not equal 0, so this requires that the
    // program has ended and ended well.
    EXPECT_EQ(ended->exit_code(), 0) << ended->output();
    auto pages = running->wait_for_pages(60s);
    ASSERT_TRUE(pages) << pages.error() << "\n" << running->output();
    EXPECT_FALSE(running->exit_code()) << running->output();
    // The surviving program logs that it was asked to show its panel, which proves that the other
    // start reached it and did not simply give up.
    EXPECT_TRUE(running->wait_for_log("[native] second-instance show-control-panel", 10s)) << running->output();
    EXPECT_TRUE(running->wait_for_log("[native] second-instance handed-over", 1s));
  }
}

// Quitting ends the process, so it gets a program of its own.
TEST(QuittingProgram, tray_quit_asks_the_pet_to_exit_and_the_program_ends_with_code_zero) {
  KeptHome home;
  auto started = RunningApp::start({.tray_host = true, .home = home.path});
  ASSERT_TRUE(started) << started.error();
  auto& app = **started;
  auto pages = app.wait_for_pages(60s);
  ASSERT_TRUE(pages) << pages.error() << "\n" << app.output();
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate("/pet", "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
        return r && *r == true;
      },
      30s));
  // One local storage for all windows: written in the control panel, read in the pet window.
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kControlPanel, "document.readyState === 'complete'", 2s);
        return r && *r == true;
      },
      30s));
  auto stored = app.evaluate(kControlPanel, "localStorage.setItem('quillow-app-test', 'kept'); true");
  ASSERT_TRUE(stored && *stored == true) << describe(stored);
  // Read from a different page than the one that wrote it. Both have the same origin, and the
  // value is visible here only if the windows also share one storage.
  auto shared = app.evaluate("/pet", "localStorage.getItem('quillow-app-test')");
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(*shared, "kept");

  // The pet view is mounted (its event listeners go in as it mounts).
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate("/pet", "!!document.querySelector('[data-testid=\"route-pet\"]')", 2s);
        return r && *r == true;
      },
      30s));

  // setup-deps installs trayer: without a tray host this test would quit some other way.
  ASSERT_TRUE(app.tray_host_running()) << "no tray host on this display";
  std::optional<RunningApp::XWindow> icon;
  ASSERT_TRUE(eventually([&] { return (icon = app.tray_icon_window()).has_value(); }, 10s)) << "no tray icon";
  app.run_xdotool(
      {"mousemove", "--sync", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2)});
  app.run_xdotool({"click", "3"});
  std::this_thread::sleep_for(500ms);
  // Up from no selection wraps to the last item, "Quit".
  app.run_xdotool({"key", "Up", "Return"});
  // Confirms that the keys reached the "Quit" item, so a later failure to exit cannot be mistaken
  // for a missed menu.
  EXPECT_TRUE(app.wait_for_log("[native] tray-menu quit", 10s)) << app.output();

  auto code = app.wait_for_exit(10s);
  ASSERT_TRUE(code) << "still running\n" << app.output();
  EXPECT_EQ(*code, 0) << app.output();
  const auto lines = app.log_lines();
  // Compares whole lines, so the timeout entry has to be given exactly as it would be logged.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("[native] pet-exit-requested"));
  EXPECT_TRUE(has("[native] pet-exit-finished"));
  // The pet view answered the request itself: the native fallback timer never fired.
  EXPECT_FALSE(has("[native] pet-exit-timeout exiting")) << app.output();
  // The engine's helper processes end with the program.
  EXPECT_TRUE(eventually([&] { return app.leftover_processes(true).empty(); }, 10s)) << [&] {
    // This lambda is called on the spot, but the assertion evaluates what is streamed into it only
    // when it fails. It then lists the processes that are left.
    std::string out = "processes left:";
    for (pid_t pid : app.leftover_processes(true)) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The arguments in /proc are separated by zero bytes, which are turned into spaces for a
      // readable message.
      std::replace(cmd.begin(), cmd.end(), '\0', ' ');
      out += "\n  " + std::to_string(pid) + " " + cmd;
    }
    return out;
  }();
  // Destroys the first program's object before the same home is used again. The home itself is
  // held by KeptHome and stays.
  started->reset();

  // What the page stored is there again at the next start.
  auto again = RunningApp::start({.tray_host = false, .home = home.path});
  ASSERT_TRUE(again) << again.error();
  auto pages_again = (*again)->wait_for_pages(60s);
  ASSERT_TRUE(pages_again) << pages_again.error() << "\n" << (*again)->output();
  Json kept;
  EXPECT_TRUE(eventually(
      [&] {
        auto r = (*again)->evaluate(
            "/pet", "document.readyState === 'complete' ? localStorage.getItem('quillow-app-test') : null", 2s);
        if (r) kept = *r;
        return r && *r == "kept";
      },
      30s))
      << kept.dump();
}

}  // namespace
}  // namespace quillow::testing
