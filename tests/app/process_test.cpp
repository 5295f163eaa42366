// The program as a process among others: a second start beside it, whatever
// state it is in, and the engine's renderer process ending under it.

#include "fixture_pet.h"
#include "running_app.h"

#include <support/stop_process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kControlPanel = "/pets";

std::size_t count_lines(const RunningApp& app, const std::string& line) {
  const auto lines = app.log_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool answers(RunningApp& app) {
  return eventually(
      [&] {
        auto r = app.evaluate(kControlPanel, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
        return r && *r == true;
      },
      30s, 200ms);
}

// The message box of a refused start, closed as a person would.
bool close_message_box(RunningApp& app) {
  std::optional<RunningApp::XWindow> box;
  const bool seen = eventually(
      [&] {
        for (const auto& w : app.visible_windows()) {
          if (app.window_title(w.id) == "Quillow") box = w;
        }
        return box.has_value();
      },
      30s);
  return seen && app.send_close_request(box->id);
}

// A home folder whose state folder (home/local/com.quillow.desktop) has a
// path of `length` characters, removed with the object.
struct LongHome {
  explicit LongHome(std::size_t length) {
    const std::size_t tail = std::string("/local/com.quillow.desktop").size();
    const std::size_t base = kept.path.string().size() + 1;
    if (base + tail < length) path = kept.path / std::string(length - tail - base, 'h');
  }
  KeptHome kept;
  fs::path path;
};

TEST(SecondStart, beside_a_stopped_hung_or_socketless_program_it_never_reaches_setup) {
  // A program of its own for each home: the usual one, and one whose state
  // folder's path is too long for a socket file's address.
  struct Running {
    fs::path home;
    std::unique_ptr<RunningApp> app;
  };
  KeptHome usual_home;
  LongHome long_home(120);
  ASSERT_FALSE(long_home.path.empty());
  std::map<bool, Running> programs;
  const auto program = [&](bool long_path) -> RunningApp* {
    auto& p = programs[long_path];
    if (p.app) return p.app.get();
    p.home = long_path ? long_home.path : usual_home.path;
    fs::create_directories(p.home);
    auto started = RunningApp::start({.tray_host = false, .home = p.home});
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    p.app = std::move(*started);
    EXPECT_TRUE(p.app->wait_for_pages(60s)) << p.app->output();
    EXPECT_TRUE(answers(*p.app)) << p.app->output();
    EXPECT_EQ(count_lines(*p.app, "[native] zonel-setup-enter"), 1u);
    return p.app.get();
  };
  RunningApp* first = program(false);
  ASSERT_TRUE(first);
  RunningApp& running = *first;
  const fs::path state = usual_home.path / "local" / "com.quillow.desktop";
  const fs::path socket = state / "instance.sock";
  ASSERT_TRUE(fs::exists(socket));

  struct Case {
    const char* state;
    std::function<void()> make, undo;
    int code;                                                               // of the second start
    bool traced = false;                                                    // needs ptrace
    bool long_path = false;                                                 // beside the program of the long home
    const char* told = "Quillow is already running but is not answering.";  // by a refused second start
    bool asked = true;  // the running program is asked to show itself
  };
  const Case cases[] = {
      // Ctrl+Z or a debugger: the program holds its claim and answers nothing.
      {"stopped", [&] { ASSERT_TRUE(stop_process(running.program_pid())); },
       [&] { ::kill(running.program_pid(), SIGCONT); }, 101},
      // A busy loop or a deadlock on the main thread: the serving thread runs
      // on, but nothing takes the request.
      {"main thread hangs", [&] { ASSERT_TRUE(hold_thread(running.program_pid())); },
       [&] { ASSERT_TRUE(release_thread(running.program_pid())); }, 101, true},
      // A clean-up of the folder: the program makes its socket again and is asked to show itself.
      {"socket removed", [&] { fs::remove(socket); }, [] {}, 0},
      {"directory at the socket path",
       [&] {
         fs::remove(socket);
         fs::create_directories(socket / "inside");
       },
       [] {}, 0},
      // The second start locks a file of its own there, and still finds the program.
      {"lock file removed while running", [&] { fs::remove(state / "instance.lock"); }, [] {}, 0},
      {"state folder path of 120 characters", [] {}, [] {}, 0, false, true},
      // Nothing to claim with: told why, never beside the program.
      {"lock file cannot be opened",
       [&] {
         fs::remove(state / "instance.lock");
         fs::create_directories(state / "instance.lock");
       },
       [&] { fs::remove(state / "instance.lock"); }, 101, false, false,
       "Quillow could not make sure that it runs only once.", false},
  };
  const std::string shown = "[native] second-instance show-control-panel";
  const bool may_trace = tracing_permitted();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    if (c.traced && !may_trace) {
      std::cerr << "skipped \"" << c.state << "\": ptrace is not permitted here\n";
      continue;
    }
    RunningApp* target = program(c.long_path);
    ASSERT_TRUE(target);
    const std::size_t shown_before = count_lines(*target, shown);
    c.make();
    auto second = RunningApp::start({.tray_host = false, .home = programs[c.long_path].home});
    ASSERT_TRUE(second) << second.error();
    if (c.code != 0) {
      EXPECT_TRUE(close_message_box(**second)) << "no message box\n" << (*second)->output();
    }
    auto code = (*second)->wait_for_exit(40s);
    c.undo();
    ASSERT_TRUE(code) << "still running\n" << (*second)->output();
    EXPECT_EQ(*code, c.code) << (*second)->output();
    if (c.code != 0) {
      EXPECT_NE((*second)->output().find(c.told), std::string::npos) << (*second)->output();
    }
    // The request reaches the program: at once, or once it runs again.
    if (c.asked) {
      EXPECT_TRUE(eventually([&] { return count_lines(*target, shown) == shown_before + 1; }, 10s)) << target->output();
    }
    // The second start never opened the database or built a window.
    EXPECT_EQ(count_lines(*target, "[native] zonel-setup-enter"), 1u) << (*second)->output();
    EXPECT_TRUE(answers(*target)) << target->output();
    EXPECT_FALSE(target->exit_code());
  }
}

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : "error: " + r.error(); }

constexpr const char* kPet = "/pet";
const std::vector<std::string> kAllPages = {"/pet",    "/pets",       "/pet-menu",      "/scale",
                                            "/bubble", "/screenshot", "/screenshot-pin"};

// The seven pages share one renderer process; it is killed as the system
// would on running out of memory.
class RendererEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RunningApp::start_loaded({.tray_host = false, .own_display = true}, {kPet, kControlPanel});
    ASSERT_TRUE(started) << started.error();
    app = std::move(*started);
  }

  void ok(const std::string& hash, const std::string& command, const Json& args = Json::object()) {
    auto r = app->invoke(hash, command, args);
    EXPECT_TRUE(r && (*r)["ok"] == true) << command << ": " << describe(r);
  }

  bool pet_drawn() {
    Json seen;
    const bool drawn = eventually(
        [&] {
          auto r = app->evaluate(kPet, kPetBodyPixel, 2s);
          seen = r ? *r : Json(r.error());
          return seen.is_array() && seen.size() == 4 && Json::array({seen[0], seen[1], seen[2]}) == kFixtureSitColour &&
                 seen[3] == 255;
        },
        20s, 100ms);
    if (!drawn) ADD_FAILURE() << "pet canvas pixel " << seen.dump();
    return drawn;
  }

  bool pet_window_at(int x, int y) {
    return eventually(
        [&] {
          auto w = app->window_of_size(width, height);
          return w && w->x == x && w->y == y;
        },
        20s, 100ms);
  }

  // The pet's stored feet, once the entrance (or a drop) saved them.
  std::optional<std::string> saved_position() {
    SQLite::Database db((app->roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READONLY, 5000);
    SQLite::Statement query(db, "SELECT value FROM app_state WHERE key = 'pet_position'");
    if (!query.executeStep()) return std::nullopt;
    return query.getColumn(0).getString();
  }

  std::size_t kill_renderers() {
    const auto renderers = app->renderer_processes();
    for (pid_t pid : renderers) ::kill(pid, SIGKILL);
    return renderers.size();
  }

  std::unique_ptr<RunningApp> app;
  int width = 0, height = 0;  // of the pet window
};

TEST_F(RendererEnd, the_pages_come_back_on_their_routes_and_the_pet_where_it_stood) {
  add_fixture_pet(*app, QUILLOW_SOURCE_DIR);
  ok(kControlPanel, "patch_preferences", {{"patch", {{"activePetId", kFixturePetId}, {"petVisible", true}}}});
  ok(kControlPanel, "refresh_current_pet");
  auto size = pet_window_size(*app);
  ASSERT_TRUE(size) << app->output();
  std::tie(width, height) = *size;
  // Its entrance ends at the default spot, where it is saved.
  ASSERT_TRUE(pet_window_at(72, 1080 - height - 48)) << app->output();
  ASSERT_TRUE(eventually([&] { return saved_position().has_value(); }, 10s));
  ASSERT_TRUE(pet_drawn());
  // Dropped elsewhere, as a drag leaves it.
  ok(kPet, "move_pet_window_origin", {{"x", 400}, {"y", 300}});
  ok(kPet, "save_pet_position");
  ASSERT_TRUE(pet_window_at(400, 300));

  ASSERT_GT(kill_renderers(), 0u) << "no renderer process";
  ASSERT_TRUE(app->wait_for_log("[native] renderer-ended pet status=killed code=9", 10s)) << app->output();
  // Every page answers again, on its route.
  ASSERT_TRUE(app->wait_until_loaded(kAllPages, 30s)) << app->output();
  for (const auto& hash : kAllPages) {
    auto route = app->evaluate(hash, "location.hash");
    EXPECT_TRUE(route && *route == "#" + hash) << hash << ": " << describe(route);
  }
  // The pet comes back where it stood.
  EXPECT_TRUE(pet_window_at(400, 300)) << app->output();
  EXPECT_TRUE(pet_drawn());
  EXPECT_FALSE(app->exit_code());
}

// The program was running: the box says why it stops, over no window of
// the program left standing without its page.
TEST_F(RendererEnd, a_renderer_that_keeps_ending_hides_the_windows_and_says_the_pages_kept_failing) {
  for (int end = 1; end <= 3; ++end) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(eventually([&] { return !app->renderer_processes().empty(); }, 30s));
    ASSERT_TRUE(app->wait_until_loaded({kControlPanel}, 30s)) << app->output();
    std::set<unsigned long> before;
    for (const auto& w : app->visible_windows()) before.insert(w.id);
    ASSERT_GT(kill_renderers(), 0u);
    if (end < 3) {
      ASSERT_TRUE(eventually(
          [&] { return count_lines(*app, "[native] renderer-reload control-panel") == std::size_t(end); }, 10s))
          << app->output();
      continue;
    }
    // The third end within a minute: no more reloads, the person is told.
    std::optional<RunningApp::XWindow> box;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& w : app->visible_windows()) {
            if (!before.contains(w.id) && app->window_title(w.id) == "Quillow") box = w;
          }
          return box.has_value();
        },
        30s))
        << "no message box\n"
        << app->output();
    EXPECT_FALSE(app->exit_code()) << "ended before the person saw the message";
    EXPECT_NE(
        app->output().find(
            "Quillow stopped because its pages kept failing: the page's renderer process ended 3 times within a minute"),
        std::string::npos)
        << app->output();
    EXPECT_EQ(app->output().find("could not start"), std::string::npos) << app->output();
    std::vector<unsigned long> standing;
    for (const auto& w : app->visible_windows())
      if (w.id != box->id) standing.push_back(w.id);
    EXPECT_TRUE(standing.empty()) << standing.size() << " windows beside the box";
    ASSERT_TRUE(app->send_close_request(box->id));
    auto code = app->wait_for_exit(20s);
    ASSERT_TRUE(code) << "still running\n" << app->output();
    EXPECT_EQ(*code, 101);
    EXPECT_EQ(count_lines(*app, "[native] renderer-reload control-panel"), 2u);
  }
}

}  // namespace
}  // namespace quillow::testing
