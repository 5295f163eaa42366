// Start-up of the built program end to end: the page reaching its ready
// state in the shell's engine, the local store's first start and clean-up,
// and a start with a saved sign-in against the stand-in service.

#include "running_app.h"
#include "secret_service.h"
#include "standin_service.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kControlPanel = "/pets";
constexpr std::array<const char*, 7> kPageHashes = {"/pet",    "/pets",       "/pet-menu",      "/scale",
                                                    "/bubble", "/screenshot", "/screenshot-pin"};

// The control panel's page has finished its start-up tasks.
constexpr const char* kStartupComplete = "[web] [quillow] boot {\"event\":\"interface-startup-complete\"";

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : "error: " + r.error(); }

bool wait_until_loaded(RunningApp& app, const std::string& hash) {
  return eventually(
      [&] {
        auto r = app.evaluate(hash, "document.readyState === 'complete' && !!window.__QUILLOW_IPC__", 2s);
        return r && *r == true;
      },
      30s, 200ms);
}

// The record of the page's "[web] [quillow] boot" trace line for `event`.
std::optional<Json> boot_trace(const RunningApp& app, std::string_view event) {
  const std::string prefix = "[web] [quillow] boot ";
  for (const auto& line : app.log_lines()) {
    if (!line.starts_with(prefix)) continue;
    Json record = Json::parse(line.substr(prefix.size()), nullptr, false);
    if (record.is_object() && record.value("event", "") == event) return record;
  }
  return std::nullopt;
}

// The program ends after a quit request: the pet view answers it at once, so the
// page's connection may close before the request's own answer arrives.
void quit(RunningApp& app) {
  ASSERT_TRUE(wait_until_loaded(app, "/pet")) << app.output();
  auto r = app.invoke("/pet", "request_pet_exit");
  ASSERT_TRUE(!r || (*r)["ok"] == true) << describe(r);
  auto code = app.wait_for_exit(20s);
  ASSERT_TRUE(code) << "still running after a quit request\n" << app.output();
  EXPECT_EQ(*code, 0) << app.output();
}

// A home folder that outlives one run of the program.
class KeptHome {
 public:
  KeptHome() {
    std::string pattern = (fs::temp_directory_path() / "quillow-startup-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~KeptHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Services the program talks to -------------------------------------------------

// A loopback port that takes connections at once but passes them on to
// `target` only once opened: the program's first request waits there
// until the test is ready to watch what follows.
class HeldPort {
 public:
  explicit HeldPort(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : relays_) t.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string https_base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void open() {
    if (acceptor_.joinable()) return;
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
      }
    });
  }

 private:
  void relay(int client) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      bool open = true;
      while (open && !stop_) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
          if (n <= 0) {
            open = false;
            break;
          }
          for (ssize_t sent = 0; sent < n && open;) {
            const ssize_t w = ::send(fds[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0) open = false;
            else sent += w;
          }
        }
      }
    }
    ::close(upstream);
    ::close(client);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> relays_;
};

// What a group of checks shares: one running program and what it talks
// to, started once for the group (members end in reverse order).
struct SharedRun {
  std::unique_ptr<PrivateSecretService> secrets;
  std::unique_ptr<StandInService> standin;
  std::unique_ptr<HeldPort> gate;
  std::unique_ptr<RunningApp> app;
  std::string start_error;  // every check of the group fails with it
  std::string skip_reason;  // every check of the group is skipped with it
};

class SharedProgram : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { run_.reset(); }
  void SetUp() override {
    if (!run_->skip_reason.empty()) GTEST_SKIP() << run_->skip_reason;
    ASSERT_TRUE(run_->start_error.empty()) << run_->start_error;
    ASSERT_FALSE(app().exit_code()) << "the program ended early:\n" << app().output();
  }

  // Starts the program and waits for its pages; false with `start_error` set.
  static bool start_program(const AppOptions& options) {
    auto started = RunningApp::start(options);
    if (!started) {
      run_->start_error = started.error();
      return false;
    }
    run_->app = std::move(*started);
    auto pages = run_->app->wait_for_pages(60s);
    if (!pages) run_->start_error = pages.error() + "\n" + run_->app->output();
    return pages.has_value();
  }

  static RunningApp& app() { return *run_->app; }

  static inline std::unique_ptr<SharedRun> run_;
};

// A fresh start ----------------------------------------------------------------

class FreshStart : public SharedProgram {
 protected:
  static void SetUpTestSuite() {
    run_ = std::make_unique<SharedRun>();
    // An empty keyring of its own makes the start one without a saved
    // sign-in, whatever the session running the tests holds.
    AppOptions options{.tray_host = false, .own_display = true};
    if (auto secrets = PrivateSecretService::start()) {
      run_->secrets = std::move(*secrets);
      options.environment["DBUS_SESSION_BUS_ADDRESS"] = run_->secrets->bus_address();
    } else {
      std::fprintf(stderr, "no Secret Service of our own (%s): the session's is used\n", secrets.error().c_str());
    }
    start_program(options);
  }
};

constexpr const char* kPanelState =
    "({splash: !!document.querySelector('[data-testid=\"control-panel-splash\"]'), "
    "frame: !!document.querySelector('[data-testid=\"control-panel-frame\"]'), "
    "tabs: Array.from(document.querySelectorAll('[data-testid=\"control-panel-frame\"] [role=\"tab\"]'))"
    ".map(t => ({value: t.dataset.value, label: t.textContent, selected: t.getAttribute('aria-selected')}))})";

TEST_F(FreshStart, control_panel_completes_its_start_up_and_shows_its_frame_with_five_tabs) {
  ASSERT_TRUE(app().wait_for_log(kStartupComplete, 30s)) << "the control panel's start-up did not complete\n"
                                                         << app().output();
  auto complete = boot_trace(app(), "interface-startup-complete");
  ASSERT_TRUE(complete);
  ASSERT_TRUE(complete->contains("tasks")) << complete->dump();
  // The outcomes a signed-out start without a selected pet decides by itself;
  // the pet list depends on the network and is left out.
  const std::vector<std::pair<const char*, const char*>> outcomes = {
      {"native", "ready"}, {"preferences", "ready"}, {"account", "ready"}, {"credits", "skipped"}};
  for (const auto& [task, status] : outcomes) {
    EXPECT_EQ((*complete)["tasks"][task].value("status", "(none)"), status) << task << " in " << complete->dump();
  }

  Json state;
  const bool shown = eventually(
      [&] {
        auto r = app().evaluate(kControlPanel, kPanelState, 2s);
        if (r) state = *r;
        return r && state["frame"] == true && state["splash"] == false;
      },
      20s, 200ms);
  ASSERT_TRUE(shown) << "the control panel did not leave its splash: " << state.dump();
  const Json expected_tabs = Json::parse(R"([
    {"value": "pets", "label": "Pets", "selected": "true"},
    {"value": "actions", "label": "Actions", "selected": "false"},
    {"value": "care", "label": "Care", "selected": "false"},
    {"value": "tasks", "label": "Tasks", "selected": "false"},
    {"value": "general", "label": "Settings", "selected": "false"}])");
  EXPECT_EQ(state["tabs"], expected_tabs);
}

TEST_F(FreshStart, a_start_without_a_saved_sign_in_stores_a_signed_out_snapshot) {
  if (!run_->secrets) GTEST_SKIP() << "no Secret Service of the test's own: the session's keyring may hold a sign-in";
  ASSERT_TRUE(app().wait_for_log("[boot] boot pipeline ready", 30s)) << app().output();
  ASSERT_TRUE(wait_until_loaded(app(), kControlPanel));
  auto answered = app().evaluate(kControlPanel,
                                 "window.__QUILLOW_IPC__.invoke('get_pet_library_snapshot', {})"
                                 ".then(v => JSON.stringify(v))");
  ASSERT_TRUE(answered) << answered.error();
  // No token: no network task at all.
  EXPECT_EQ(*answered, R"({"ready":true,"pets":[],"sessionStatus":"signedOut","petListOk":false,)"
                       R"("petListError":null,"creditsPrefetched":false,"networkTasks":[]})");
}

TEST_F(FreshStart, every_window_runs_the_page_in_the_shells_engine_without_errors) {
  for (const char* hash : kPageHashes) {
    SCOPED_TRACE(hash);
    ASSERT_TRUE(wait_until_loaded(app(), hash));
    auto agent = app().evaluate(hash, "navigator.userAgent");
    ASSERT_TRUE(agent) << agent.error();
    EXPECT_NE(agent->get<std::string>().find(" Chrome/102."), std::string::npos) << *agent;
    // The page announces itself in the native log with the same engine.
    const std::string ready = "[web] [quillow] frontend-ready {\"hash\":\"#" + std::string(hash) + "\"";
    EXPECT_TRUE(app().wait_for_log(ready, 10s)) << ready;
  }
  // Errors are read once every page has settled: the control panel last.
  ASSERT_TRUE(app().wait_for_log(kStartupComplete, 30s));
  for (const char* hash : kPageHashes) {
    SCOPED_TRACE(hash);
    auto errors = app().page_errors(hash);
    ASSERT_TRUE(errors) << errors.error();
    for (const auto& e : *errors) ADD_FAILURE() << e;
  }
}

TEST_F(FreshStart, preferences_answer_over_the_bridge_and_a_new_locale_relabels_the_panel) {
  ASSERT_TRUE(wait_until_loaded(app(), kControlPanel));
  auto prefs = app().invoke(kControlPanel, "get_preferences");
  ASSERT_TRUE(prefs && (*prefs)["ok"] == true) << describe(prefs);
  const Json& value = (*prefs)["value"];
  // A first start answers the built-in preferences.
  const std::vector<std::pair<const char*, Json>> defaults = {
      {"locale", ""},           {"scale", 0.8},          {"sleepAfterSeconds", 300},
      {"sleepUnit", "minutes"}, {"uiTheme", "cute"},     {"activePetId", ""},
      {"petVisible", true},     {"clickThrough", false}, {"screenshotShortcut", "CommandOrControl+Shift+S"}};
  for (const auto& [key, expected] : defaults) {
    EXPECT_EQ(value.value(key, Json()), expected) << key << " in " << value.dump();
  }

  auto patched = app().invoke(kControlPanel, "patch_preferences", {{"patch", {{"locale", "de"}}}});
  ASSERT_TRUE(patched && (*patched)["ok"] == true) << describe(patched);
  auto again = app().invoke(kControlPanel, "get_preferences");
  ASSERT_TRUE(again && (*again)["ok"] == true) << describe(again);
  EXPECT_EQ((*again)["value"]["locale"], "de");
  EXPECT_EQ((*again)["value"]["scale"], 0.8) << "a patch changes only what it names";
  {
    SQLite::Database db((app().roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT locale FROM preferences").getString(), "de");
  }

  // The panel hears of the change and shows its tabs in German.
  Json labels;
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app().evaluate(kControlPanel,
                                "Array.from(document.querySelectorAll('[role=\"tab\"]')).map(t => t.textContent)", 2s);
        if (r) labels = *r;
        return r && *r == Json({"Haustiere", "Aktionen", "Pflege", "Aufgaben", "Einstellungen"});
      },
      10s))
      << labels.dump();

  // Back to the default language for whatever runs after.
  auto reset = app().invoke(kControlPanel, "patch_preferences", {{"patch", {{"locale", ""}}}});
  EXPECT_TRUE(reset && (*reset)["ok"] == true) << describe(reset);
}

// The local store over two starts ------------------------------------------------

constexpr const char* kActivePet = "6f1d2c3b-4a5e-4b7c-8d9e-0a1b2c3d4e5f";
constexpr const char* kRemovedPet = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kMisnamedPet = "not-a-pet";  // active, but no valid pet id

// A clip the program can load: its manifest and its one frame.
void write_clip(const fs::path& folder, const std::string& key) {
  const Json manifest = {{"version", 1}, {"clipKey", key}, {"fps", 12},
                         {"width", 256}, {"height", 256},  {"frames", {"0000.webp"}}};
  write_text(folder / "manifest.json", manifest.dump());
  write_text(folder / "0000.webp", std::string("RIFF\x04\x00\x00\x00WEBPVP8 ", 16));
}

struct StoredPath {
  const char* action;
  std::string stored;  // the playable path put into the database
  bool kept;           // still there after the next start, else NULL
  const char* why;
};

TEST(StartUpStore, first_start_creates_the_database_and_the_next_start_clears_stale_clips_and_leftovers) {
  KeptHome home;
  const fs::path roaming = home.path() / "data" / "com.quillow.desktop";
  const fs::path database = roaming / "quillow.sqlite3";
  ASSERT_FALSE(fs::exists(database));
  {
    auto first = RunningApp::start({.tray_host = false, .own_display = true, .home = home.path()});
    ASSERT_TRUE(first) << first.error();
    auto pages = (*first)->wait_for_pages(60s);
    ASSERT_TRUE(pages) << pages.error() << "\n" << (*first)->output();
    ASSERT_TRUE(fs::is_regular_file(database)) << "no database in " << roaming;
    quit(**first);
  }
  {
    SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM preferences").getInt(), 1);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pet").getInt(), 0);
  }

  // What an interrupted earlier run leaves behind.
  const fs::path pets = roaming / "pets";
  const fs::path active = pets / kActivePet;
  write_clip(active / "sit_idle", "sit_idle");
  write_clip(active / "look_around", "look_around");
  const auto manifest_of = [&](const char* key) { return (active / key / "manifest.json").string(); };
  const std::vector<StoredPath> paths = {
      {"sit_idle", manifest_of("sit_idle"), true, "a loadable clip"},
      {"scratch", manifest_of("scratch"), false, "a clip folder that is gone"},
      {"lick_paw", "   ", false, "a blank path"},
      {"look_around", (active / "look_around" / "0000.webp").string(), false, "not a manifest"},
      {"tease", manifest_of("sit_idle"), false, "another action's clip"},
  };
  {
    SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement pet(db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, ?2, ?3, 1, 1)");
    const std::vector<std::pair<const char*, const char*>> rows = {
        {kActivePet, "installed"}, {kRemovedPet, "removed"}, {kMisnamedPet, "adopted"}};
    for (const auto& [id, status] : rows) {
      pet.reset();
      pet.bind(1, id);
      pet.bind(2, std::string("pet ") + status);
      pet.bind(3, status);
      pet.exec();
    }
    SQLite::Statement action(db,
                             "INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, "
                             "updated_at_ms) VALUES (?1, ?2, ?3, 1, 1)");
    for (const auto& p : paths) {
      action.reset();
      action.bind(1, kActivePet);
      action.bind(2, p.action);
      action.bind(3, p.stored);
      action.exec();
    }
  }
  struct Entry {
    fs::path path;
    bool folder;
    bool kept;
  };
  // Processing leftovers (".webp-") go in every pet folder; install leftovers
  // (".zip-", ".extract-") only in the folders of active pets with a valid id.
  const std::vector<Entry> entries = {
      {active / ".webp-1700000000", true, false},
      {active / ".webp-", false, false},
      {active / ".zip-download", false, false},
      {active / ".extract-42", true, false},
      {active / "webp-frames", true, true},
      {active / ".webpframes", false, true},
      {active / ".zip", false, true},
      {active / "extract-42", false, true},
      {active / "avatar.png", false, true},
      {pets / kRemovedPet / ".webp-old", true, false},
      {pets / kRemovedPet / ".zip-old", false, true},
      {pets / kRemovedPet / ".extract-old", true, true},
      {pets / kMisnamedPet / ".webp-stray", false, false},
      {pets / kMisnamedPet / ".zip-stray", false, true},
      {pets / "no-pet-row" / ".webp-stray", true, false},
      {pets / "no-pet-row" / ".extract-stray", true, true},
  };
  for (const auto& e : entries) {
    if (e.folder) write_text(e.path / "part.bin", "x");
    else write_text(e.path, "x");
  }

  auto second = RunningApp::start({.tray_host = false, .own_display = true, .home = home.path()});
  ASSERT_TRUE(second) << second.error();
  // The windows are built after the clean-up.
  auto pages = (*second)->wait_for_pages(60s);
  ASSERT_TRUE(pages) << pages.error() << "\n" << (*second)->output();
  ASSERT_TRUE(wait_until_loaded(**second, kControlPanel)) << (*second)->output();

  for (const auto& e : entries) {
    EXPECT_EQ(fs::exists(e.path), e.kept) << e.path << (e.kept ? " was removed" : " is still there");
  }
  EXPECT_TRUE(fs::is_regular_file(active / "sit_idle" / "manifest.json"));
  SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
  SQLite::Statement read(db, "SELECT playable_path FROM pet_action WHERE pet_id = ?1 AND action_key = ?2");
  for (const auto& p : paths) {
    SCOPED_TRACE(std::string(p.action) + ": " + p.why);
    read.reset();
    read.bind(1, kActivePet);
    read.bind(2, p.action);
    ASSERT_TRUE(read.executeStep()) << "the row is gone";
    if (p.kept) EXPECT_EQ(read.getColumn(0).getString(), p.stored);
    else EXPECT_TRUE(read.getColumn(0).isNull()) << read.getColumn(0).getString();
  }
}

// A crash mid-export leaves its staging file beside the chosen one and listed
// in the program's record; the next start removes just that file.
TEST(StartUpStore, the_next_start_removes_the_staging_files_a_killed_export_left_and_nothing_else) {
  constexpr const char* kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  constexpr const char* kOtherId = "9a0c0305-e82c-4330-8f25-04e04f8941d3";
  constexpr const char* kLinkId = "5b8e2a41-0c3d-4f6a-9e17-2d4c6b8a0f13";
  constexpr const char* kGoneId = "c4d1e7f2-6a3b-4e58-b0c9-7f1a2e3d4c5b";
  const auto part = [](const fs::path& target, const char* id) {
    return target.parent_path() / (std::string(".part-") + id);
  };
  auto started = RunningApp::start(
      {.tray_host = false,
       .prepare =
           [&](const fs::path& home) {
             const fs::path downloads = home / "Downloads";
             write_text(downloads / "clip.zip", "the whole old file");
             write_text(part(downloads / "clip.zip", kId), "cut");
             write_text(part(downloads / "clip.zip", kOtherId), "not listed");
             write_text(downloads / "elsewhere.txt", "not ours");
             fs::create_symlink(downloads / "elsewhere.txt", part(downloads / "link.zip", kLinkId));
             const Json record = Json::array({
                 {{"target", (downloads / "clip.zip").string()}, {"id", kId}},
                 {{"target", (downloads / "link.zip").string()}, {"id", kLinkId}},
                 {{"target", (downloads / "gone.zip").string()}, {"id", kGoneId}},
             });
             write_text(home / "local" / "com.quillow.desktop" / "export-staging.json", record.dump());
           },
       .own_display = true});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  const fs::path downloads = app.home() / "Downloads";
  const fs::path record = app.home() / "local" / "com.quillow.desktop" / "export-staging.json";
  ASSERT_TRUE(wait_until_loaded(app, kControlPanel)) << app.output();
  EXPECT_TRUE(eventually([&] { return !fs::exists(part(downloads / "clip.zip", kId)); }, 20s)) << app.output();
  EXPECT_TRUE(eventually([&] { return read_text(record) == "[]"; }, 20s)) << read_text(record);
  EXPECT_EQ(read_text(downloads / "clip.zip"), "the whole old file");
  EXPECT_EQ(read_text(part(downloads / "clip.zip", kOtherId)), "not listed");
  EXPECT_TRUE(fs::is_symlink(part(downloads / "link.zip", kLinkId)));
  EXPECT_EQ(read_text(downloads / "elsewhere.txt"), "not ours");
  EXPECT_FALSE(app.exit_code());
}

// A start with a saved sign-in ---------------------------------------------------

constexpr const char* kBearer = "tok-ada";

Json account_fixture() {
  return Json::parse(R"({
    "users": [
      {"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null,
       "tokens": ["tok-ada"], "credits": {"uiVisible": true, "balance": 120}}
    ],
    "signIn": {"autoApprove": true, "user": "user-ada"},
    "refresh": {}
  })");
}

class SignedInStart : public SharedProgram {
 protected:
  static void SetUpTestSuite() {
    start_saved(fixture(),
                "window.__startupReady = []; window.__QUILLOW_IPC__.listen('startup-ready', "
                "p => window.__startupReady.push(JSON.stringify(p))).then(() => true)");
  }

 public:
  // Starts the program with a saved bearer in a keyring of its own, against
  // the stand-in with `fixture`; the session check waits at the held service
  // port until `listen` (page code answering true) has run in the panel.
  static void start_saved(const Json& fixture, const char* listen) {
    run_ = std::make_unique<SharedRun>();
    auto secrets = PrivateSecretService::start();
    if (!secrets) {
      run_->skip_reason = "no Secret Service for the test: " + secrets.error();
      return;
    }
    run_->secrets = std::move(*secrets);
    if (auto stored = run_->secrets->store(bearer_entry(), kBearer); !stored) {
      run_->skip_reason = "the Secret Service cannot store the bearer: " + stored.error();
      return;
    }
    auto standin = StandInService::start(fixture);
    if (!standin) {
      run_->start_error = standin.error();
      return;
    }
    run_->standin = std::move(*standin);
    try {
      run_->gate = std::make_unique<HeldPort>(run_->standin->https_port());
    } catch (const std::exception& e) {
      run_->start_error = e.what();
      return;
    }

    // The session check waits at the held port until the page listens.
    const bool started = start_program({
        .tray_host = false,
        .own_display = true,
        .environment = {{"DBUS_SESSION_BUS_ADDRESS", run_->secrets->bus_address()},
                        {"QUILLOW_SERVICE_BASE_URL", run_->gate->https_base()},
                        {"QUILLOW_WEB_ORIGIN", run_->standin->https_base()},
                        {"QUILLOW_CA_BUNDLE", run_->standin->ca_file().string()}},
    });
    if (started) {
      if (!wait_until_loaded(app(), kControlPanel)) {
        run_->start_error = "the control panel did not load\n" + app().output();
      } else {
        auto listening = app().evaluate(kControlPanel, listen);
        if (!listening || *listening != true) run_->start_error = "cannot listen: " + describe(listening);
      }
    }
    if (run_->gate) run_->gate->open();
  }

 protected:
  static const Json& fixture() {
    static const Json f = account_fixture();
    return f;
  }
  static const Json& user() { return fixture()["users"][0]; }
  static StandInService& standin() { return *run_->standin; }
};

TEST_F(SignedInStart, the_saved_bearer_is_verified_with_the_service) {
  ASSERT_TRUE(app().wait_for_log("[boot] boot pipeline ready", 30s)) << app().output();
  const Json checks = standin().requests_to("/api/auth/get-session");
  ASSERT_EQ(checks.size(), 1u) << standin().requests_to().dump();
  EXPECT_EQ(checks[0]["method"], "GET");
  EXPECT_EQ(checks[0]["headers"].value("authorization", ""), std::string("Bearer ") + kBearer);
  // A verified bearer stays where it was.
  EXPECT_EQ(run_->secrets->lookup(bearer_entry()), kBearer);
}

TEST_F(SignedInStart, startup_ready_and_the_snapshot_command_carry_the_signed_in_snapshot) {
  // No pet list on disk or from the network: nothing to list, and the
  // lists count as not usable.
  const std::string expected = R"({"ready":true,"pets":[],"sessionStatus":"signedIn","petListOk":false,)"
                               R"("petListError":null,"creditsPrefetched":false,)"
                               R"("networkTasks":[{"id":"session","ok":true}]})";
  Json heard;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app().evaluate(kControlPanel, "window.__startupReady", 2s);
        if (r) heard = *r;
        return r && r->is_array() && !r->empty();
      },
      30s, 200ms))
      << "startup-ready not heard: " << heard.dump() << "\n"
      << app().output();
  ASSERT_EQ(heard.size(), 1u) << heard.dump();
  auto answered = app().evaluate(kControlPanel,
                                 "window.__QUILLOW_IPC__.invoke('get_pet_library_snapshot', {})"
                                 ".then(v => JSON.stringify(v))");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(heard[0].get<std::string>(), expected) << "startup-ready payload";
  // The page's own refresh of the pet lists may have replaced the pets by
  // then; every other member is the boot's.
  auto later = Json::parse(answered->get<std::string>());
  auto boot = Json::parse(expected);
  for (auto* snapshot : {&later, &boot}) {
    snapshot->erase("pets");
    snapshot->erase("petListOk");
  }
  EXPECT_EQ(later, boot) << "get_pet_library_snapshot answer";

  // The page's own start-up takes the same snapshot as ready.
  ASSERT_TRUE(app().wait_for_log(kStartupComplete, 30s));
  auto complete = boot_trace(app(), "interface-startup-complete");
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["tasks"]["native"].value("status", ""), "ready") << complete->dump();
  EXPECT_EQ((*complete)["tasks"]["credits"].value("status", ""), "ready") << complete->dump();
}

TEST_F(SignedInStart, the_general_tab_shows_the_signed_in_user_and_the_treats_balance) {
  ASSERT_TRUE(wait_until_loaded(app(), kControlPanel));
  auto moved = app().evaluate(kControlPanel, "location.hash = '#/general'; location.hash");
  ASSERT_TRUE(moved) << moved.error();
  const char* card =
      "(() => { const c = document.querySelector('[data-testid=\"account-card\"]'); if (!c) return null; "
      "const text = s => { const e = c.querySelector(s); return e ? e.textContent : null; }; "
      "return {status: c.dataset.status, name: text('.account-card-name'), email: text('.account-card-email'), "
      "treats: text('.account-treats-value')}; })()";
  Json shown;
  const Json expected = {{"status", "signedIn"},
                         {"name", user()["name"]},
                         {"email", user()["email"]},
                         {"treats", std::to_string(user()["credits"]["balance"].get<int>())}};
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app().evaluate(kControlPanel, card, 2s);
        if (r) shown = *r;
        return r && *r == expected;
      },
      20s, 200ms))
      << shown.dump() << " (expected " << expected.dump() << ")";
  EXPECT_FALSE(standin().requests_to("/api/desktop/credits").empty()) << standin().requests_to().dump();
  auto errors = app().page_errors(kControlPanel);
  ASSERT_TRUE(errors) << errors.error();
  for (const auto& e : *errors) ADD_FAILURE() << e;
}

// A start whose session check outlasts the start-up limit -------------------------

// The service takes longer than the start-up limit to answer the check.
Json slow_session_fixture() {
  Json f = account_fixture();
  f["rules"] = Json::array({{{"method", "GET"}, {"path", "/api/auth/get-session"}, {"hang", 14}, {"times", 1}}});
  return f;
}

class SlowSessionStart : public SharedProgram {
 protected:
  static void SetUpTestSuite() {
    SignedInStart::start_saved(slow_session_fixture(),
                               "window.__accountStates = []; window.__QUILLOW_IPC__.listen("
                               "'account-state-changed', p => window.__accountStates.push(p.status)).then(() => true)");
  }
};

TEST_F(SlowSessionStart, start_up_goes_on_and_the_saved_sign_in_shows_when_the_check_answers) {
  // Start-up is not held up: it ends at its limit, signed out for now.
  ASSERT_TRUE(app().wait_for_log("[boot] run_startup_network wall clock exceeded 10s", 40s)) << app().output();
  ASSERT_TRUE(app().wait_for_log("[boot] boot pipeline ready", 30s)) << app().output();
  auto snapshot = app().evaluate(kControlPanel, "window.__QUILLOW_IPC__.invoke('get_pet_library_snapshot', {})");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(
      (*snapshot)["networkTasks"],
      Json::parse(
          R"([{"id":"startup-wall-clock","ok":false,"timedOut":true,"error":"startup wall clock exceeded 10s"}])"));

  // The check goes on and its answer reaches the page.
  Json heard;
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app().evaluate(kControlPanel, "window.__accountStates", 2s);
        if (r) heard = *r;
        return r && r->is_array() && !r->empty() && r->back() == "signedIn";
      },
      40s, 250ms))
      << heard.dump() << "\n"
      << app().output();
  auto state = app().evaluate(kControlPanel, "window.__QUILLOW_IPC__.invoke('get_account_state', {})");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["status"], "signedIn") << state->dump();
  EXPECT_EQ(run_->secrets->lookup(bearer_entry()), kBearer);
}

}  // namespace
}  // namespace quillow::testing
