// Actions end to end in the real program against the stand-in: "Delete
// Action" in the actions tab reaches the live state, and so does the command
// as other windows use it; a delete while the action generates or downloads
// is not undone by its job, a clip folder that a listing finds is told to the
// page; a pet's premium actions are taught right after its adoption, and a
// kill -9 in the middle of its learning loses nothing, nor does one while
// teach requests wait; the progress stands still while the service does not
// answer and goes on from there, anyone can cancel, told that spent treats
// stay spent; signed out, the row asks for a sign-in.
#include "running_app.h"

#include "secret_service.h"
#include "standin_service.h"

#include <support/base64.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <set>

namespace quillow::testing {
namespace {

constexpr const char* kPanel = "/pets";
constexpr const char* kPet = "5a1e2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kClover = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b05";  // the user's own cat

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : "error: " + r.error(); }

class ActionFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto secrets = PrivateSecretService::start();
    if (!secrets) GTEST_SKIP() << "no Secret Service for the test: " << secrets.error();
    secrets_ = std::move(*secrets);
    ASSERT_TRUE(secrets_->store(bearer_entry(), "tok-ada"));
    home_ = fs::temp_directory_path() / ("quillow-actions-" + std::to_string(std::random_device{}()));
    fs::create_directories(home_);
  }
  // The stand-in with its one user, an administrator or not.
  void start_service(bool admin) {
    Json fixture = Json::parse(R"({
      "users": [{"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null, "role": null,
                 "tokens": ["tok-ada"], "credits": {"uiVisible": true, "balance": 1000}}],
      "signIn": {"autoApprove": false, "user": "user-ada"}, "refresh": {}, "rules": []})");
    if (admin) fixture["users"][0]["role"] = "admin";
    auto service = StandInService::start(fixture);
    ASSERT_TRUE(service) << service.error();
    standin_ = std::move(*service);
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // Starts the program in the test's home, signed in, listening to the
  // lifecycle's events; on the actions tab unless told otherwise.
  void start(bool actions_tab = true) {
    auto environment = standin_->program_environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = secrets_->bus_address();
    auto started =
        RunningApp::start({.tray_host = false, .own_display = true, .home = home_, .environment = environment});
    ASSERT_TRUE(started) << started.error();
    app_ = std::move(*started);
    ASSERT_TRUE(app_->wait_for_pages(60s)) << app_->output();
    ASSERT_TRUE(app_->wait_until_loaded({kPanel})) << app_->output();
    ASSERT_TRUE(eventually(
        [&] {
          auto r = app_->invoke(kPanel, "get_account_state");
          return r && (*r)["ok"] == true && (*r)["value"].value("status", "") == "signedIn";
        },
        30s, 250ms))
        << describe(app_->invoke(kPanel, "get_account_state"));
    auto listening = app_->evaluate(kPanel, R"JS(window.__heard = [];
      Promise.all([
        window.__QUILLOW_IPC__.listen('action-state-changed', s => window.__heard.push([s.actionKey, s.phase])),
        window.__QUILLOW_IPC__.listen('local-clip-progress', p => window.__heard.push([p.clipKey, 'progress:' + p.stage])),
      ]).then(() => true))JS");
    ASSERT_TRUE(listening && *listening == true) << describe(listening);
    if (actions_tab) {
      ASSERT_TRUE(app_->evaluate(kPanel, "location.hash = '#/actions', true"));
    }
  }

  // A first start makes the database; the pet is adopted and chosen in it
  // before the program starts again.
  void start_with_the_pet() {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto database_file = app_->roaming_dir() / "quillow.sqlite3";
    app_.reset();
    SQLite::Database db(database_file.string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(
        db, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
    insert.bind(1, kPet);
    insert.exec();
    SQLite::Statement choose(db, "UPDATE preferences SET active_pet_id = ?1");
    choose.bind(1, kPet);
    choose.exec();
    ASSERT_NO_FATAL_FAILURE(start());
  }

  fs::path pet_folder() const { return app_->pets_dir() / kPet; }
  SQLite::Database database() const {
    return SQLite::Database((app_->roaming_dir() / "quillow.sqlite3").string(), SQLite::OPEN_READWRITE, 5000);
  }
  void copy_fixture_clip(const char* key) {
    fs::create_directories(pet_folder());
    fs::copy(fs::path(QUILLOW_SOURCE_DIR) / "web/tests/fixtures/clips" / key, pet_folder() / key,
             fs::copy_options::recursive);
  }
  std::optional<std::string> stored_path(const char* key) {
    auto db = database();
    SQLite::Statement q(db, "SELECT playable_path FROM pet_action WHERE pet_id = ?1 AND action_key = ?2");
    q.bind(1, kPet);
    q.bind(2, key);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getString();
  }
  bool stored_request(const char* key) {
    auto db = database();
    SQLite::Statement q(db, "SELECT teach_request FROM pet_action WHERE pet_id = ?1 AND action_key = ?2");
    q.bind(1, kPet);
    q.bind(2, key);
    return q.executeStep() && !q.getColumn(0).isNull();
  }
  Json ok(const std::string& command, const Json& args) {
    auto r = app_->invoke(kPanel, command, args);
    EXPECT_TRUE(r && (*r)["ok"] == true) << command << ": " << describe(r);
    return r && r->contains("value") ? (*r)["value"] : Json();
  }
  std::string phase_of(const char* key, const char* pet = kPet) {
    for (const auto& s : ok("list_action_states", {{"petId", pet}})) {
      if (s.value("actionKey", "") == key) return s.value("phase", "");
    }
    return "idle";
  }
  // The teach panel's state ("idle", "ready", "progress", "waiting"), "none" without one.
  std::string teach_panel() {
    auto r = app_->evaluate(
        kPanel, "document.querySelector('.actions-teach')?.className.match(/actions-teach--(\\w+)/)?.[1] ?? 'none'",
        2s);
    return r && r->is_string() ? r->get<std::string>() : describe(r);
  }
  std::string row_status(const char* key) {
    auto r = app_->evaluate(kPanel,
                            std::string("document.querySelector('.actions-row[data-action-key=\"") + key +
                                "\"] .actions-row__status')?.textContent ?? 'no row'",
                            2s);
    return r && r->is_string() ? r->get<std::string>() : describe(r);
  }
  bool heard(const char* key, const std::string& what) {
    auto r = app_->evaluate(kPanel, "JSON.stringify(window.__heard)");
    return r && r->is_string() && r->get<std::string>().find(Json::array({key, what}).dump()) != std::string::npos;
  }
  bool script(const Json& body) { return standin_->control("/__standin/generation", body); }
  bool click(const std::string& selector) {
    auto r = app_->evaluate(kPanel,
                            "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                "); if (!e || e.disabled) return false; e.click(); return true; })()",
                            2s);
    return r && *r == true;
  }
  Json batch_of(const char* pet) { return ok("get_adoption_basics_batch", {{"petId", pet}}); }

  std::unique_ptr<PrivateSecretService> secrets_;
  std::unique_ptr<StandInService> standin_;
  fs::path home_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(ActionFlow, deletes_reach_the_live_state_and_found_clips_are_told) {
  ASSERT_NO_FATAL_FAILURE(start_service(true));
  ASSERT_NO_FATAL_FAILURE(start_with_the_pet());
  ASSERT_TRUE(eventually([&] { return row_status("sit_idle") == "Not learned yet"; }, 30s, 250ms))
      << row_status("sit_idle") << "\n"
      << describe(app_->evaluate(kPanel, "location.href + ' ' + document.body.innerText.slice(0, 2000)"));

  // A clip folder found by a listing: the page hears it become ready.
  copy_fixture_clip("sit_idle");
  ok("list_local_action_clips", {{"petId", kPet}});
  EXPECT_TRUE(eventually([&] { return heard("sit_idle", "ready") && heard("sit_idle", "progress:ready"); }, 10s))
      << describe(app_->evaluate(kPanel, "JSON.stringify(window.__heard)"));
  EXPECT_TRUE(eventually([&] { return row_status("sit_idle") == "Learned"; }, 10s)) << row_status("sit_idle");
  EXPECT_TRUE(stored_path("sit_idle"));

  // "Delete Action" from the selected row's menu.
  ASSERT_TRUE(
      app_->evaluate(kPanel, "document.querySelector('.actions-row[data-action-key=\"sit_idle\"]').click(), true"));
  ASSERT_TRUE(app_->evaluate(kPanel, "document.querySelector('[aria-label=\"Action options\"]').click(), true"));
  const char* kDelete =
      "[...document.querySelectorAll('[role=menuitem]')].find(b => b.textContent === 'Delete Action')";
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app_->evaluate(kPanel, std::string("!!") + kDelete + " && !" + kDelete + ".disabled", 2s);
        return r && *r == true;
      },
      10s))
      << describe(app_->evaluate(kPanel, "document.querySelector('.control-panel-actions-menu')?.outerHTML"));
  ASSERT_TRUE(app_->evaluate(kPanel, std::string(kDelete) + ".click(), true"));
  EXPECT_TRUE(eventually([&] { return row_status("sit_idle") == "Not learned yet"; }, 15s)) << row_status("sit_idle");
  EXPECT_EQ(phase_of("sit_idle"), "idle");
  EXPECT_FALSE(fs::exists(pet_folder() / "sit_idle"));
  EXPECT_FALSE(stored_path("sit_idle"));

  // The command itself, as another window or the admin tools use it: the row
  // follows the idle state and the clip list, and so does a later lesson.
  copy_fixture_clip("sit_idle");
  ok("list_local_action_clips", {{"petId", kPet}});
  ASSERT_TRUE(eventually([&] { return row_status("sit_idle") == "Learned" && teach_panel() == "ready"; }, 10s))
      << row_status("sit_idle") << " " << teach_panel();
  // A key is checked once, trimmed: a padded one names no stored clip, a
  // wrong one is refused, and the deletion reads it trimmed.
  EXPECT_EQ(ok("get_local_action_clip", {{"petId", kPet}, {"clipKey", "sit_idle"}})["clipKey"], "sit_idle");
  EXPECT_EQ(ok("get_local_action_clip", {{"petId", kPet}, {"clipKey", " sit_idle\t"}}), nullptr);
  for (const char* command : {"get_local_action_clip", "delete_local_pet_action"}) {
    auto refused = app_->invoke(kPanel, command, {{"petId", kPet}, {"clipKey", "Sit_idle"}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ((*refused)["ok"], false) << command << ": " << refused->dump();
    EXPECT_EQ((*refused)["error"], "Invalid action clip.") << command << ": " << refused->dump();
  }
  EXPECT_TRUE(fs::exists(pet_folder() / "sit_idle"));
  ok("delete_local_pet_action", {{"petId", kPet}, {"clipKey", " sit_idle\t"}});
  EXPECT_TRUE(eventually([&] { return row_status("sit_idle") == "Not learned yet" && teach_panel() == "idle"; }, 10s))
      << row_status("sit_idle") << " " << teach_panel();
  ASSERT_TRUE(script({{"reset", true}, {"queuedPolls", 100000}, {"runningPolls", 0}}));
  ok("teach_action", {{"petId", kPet}, {"actionKey", "sit_idle"}});
  ASSERT_TRUE(eventually([&] { return phase_of("sit_idle") == "queued"; }, 30s, 250ms)) << phase_of("sit_idle");
  EXPECT_TRUE(eventually([&] { return row_status("sit_idle") == "Queued"; }, 10s)) << row_status("sit_idle");
  ok("delete_local_pet_action", {{"petId", kPet}, {"clipKey", "sit_idle"}});

  // A delete while the service generates: the finished task brings nothing back.
  ASSERT_TRUE(script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 4}}));
  ok("teach_action", {{"petId", kPet}, {"actionKey", "tease"}});
  ASSERT_TRUE(eventually([&] { return phase_of("tease") == "generating"; }, 30s, 250ms))
      << phase_of("tease") << " " << describe(app_->evaluate(kPanel, "JSON.stringify(window.__heard)"));
  ok("delete_local_pet_action", {{"petId", kPet}, {"clipKey", "tease"}});
  EXPECT_EQ(phase_of("tease"), "idle");
  std::this_thread::sleep_for(16s);  // past the polls that would complete the task
  EXPECT_EQ(phase_of("tease"), "idle");
  EXPECT_FALSE(fs::exists(pet_folder() / "tease"));
  EXPECT_FALSE(stored_path("tease"));

  // A delete while the video downloads: the job ends without a clip.
  ASSERT_TRUE(script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 0}}));
  ok("teach_action", {{"petId", kPet}, {"actionKey", "scratch"}});
  ASSERT_TRUE(eventually([&] { return phase_of("scratch") == "ready"; }, 60s, 250ms)) << phase_of("scratch");
  std::string video_path;
  for (const auto& r : standin_->requests_to()) {
    if (r.value("path", "").starts_with("/media/")) video_path = r.value("path", "");
  }
  ASSERT_FALSE(video_path.empty());
  auto video = standin_->get(video_path);
  ASSERT_TRUE(video);
  ASSERT_TRUE(standin_->control("/__standin/rules", {{"method", "GET"},
                                                     {"path", "/slow/look_around.mp4"},
                                                     {"status", 200},
                                                     {"hang", 3},
                                                     {"contentType", "video/mp4"},
                                                     {"bodyBase64", base64(*video)}}));
  {
    auto db = database();
    SQLite::Statement insert(db,
                             "INSERT INTO pet_action (pet_id, action_key, raw_url, created_at_ms, updated_at_ms) "
                             "VALUES (?1, 'look_around', ?2, 1, 1)");
    insert.bind(1, kPet);
    insert.bind(2, standin_->https_base() + "/slow/look_around.mp4");
    insert.exec();
  }
  ok("teach_action", {{"petId", kPet}, {"actionKey", "look_around"}});
  ASSERT_TRUE(eventually([&] { return phase_of("look_around") == "downloading"; }, 30s, 100ms))
      << phase_of("look_around");
  ok("delete_local_pet_action", {{"petId", kPet}, {"clipKey", "look_around"}});
  ASSERT_TRUE(eventually([&] { return standin_->requests_to("/slow/look_around.mp4").size() == 1; }, 10s));
  std::this_thread::sleep_for(5s);  // the answer arrives, the worker ends
  EXPECT_EQ(phase_of("look_around"), "idle");
  EXPECT_FALSE(fs::exists(pet_folder() / "look_around"));
  EXPECT_FALSE(stored_path("look_around"));

  auto errors = app_->page_errors(kPanel);
  ASSERT_TRUE(errors) << errors.error();
  for (const auto& e : *errors) ADD_FAILURE() << e;
}

TEST_F(ActionFlow, premium_actions_of_a_new_pet_are_taught_at_once_and_a_kill_during_its_lessons_loses_nothing) {
  ASSERT_NO_FATAL_FAILURE(start_service(false));
  // The first generation waits on the service for a while; the third basic's package never comes.
  ASSERT_TRUE(script({{"reset", true}, {"queuedPolls", 6}, {"runningPolls", 1}}));
  ASSERT_TRUE(
      standin_->control("/__standin/rules", {{"method", "GET"},
                                             {"path", std::string("/assets/playable/") + kClover + "/typing.zip"},
                                             {"hang", 120},
                                             {"status", 500}}));
  ASSERT_NO_FATAL_FAILURE(start(false));

  // Bring Clover home from the pets tab: her basics run starts.
  const std::string card = std::string(".pet-card[data-pet-id=\"") + kClover + "\"]";
  ASSERT_TRUE(eventually([&] { return click(card); }, 60s, 250ms)) << app_->output();
  ASSERT_TRUE(eventually([&] { return click(".adopt-form button[type=submit]"); }, 30s, 250ms));
  ASSERT_TRUE(eventually(
      [&] {
        // Null until the adoption has made the batch and its first result.
        const Json batch = batch_of(kClover);
        if (!batch.is_object() || !batch.contains("itemResults")) return false;
        const Json& results = batch["itemResults"];
        return results.is_object() && results.value("sleep_loop", "") == "done";
      },
      60s, 500ms))
      << batch_of(kClover).dump();

  // Premium actions right after the adoption: the catalog is fetched, nothing is refused.
  auto first = ok("teach_action", {{"petId", kClover}, {"actionKey", "wave_paw"}});
  const std::string taught = first.value("phase", "");
  EXPECT_TRUE(taught == "user_queued" || taught == "starting" || taught == "queued") << first.dump();
  ASSERT_TRUE(eventually([&] { return phase_of("wave_paw", kClover) == "queued"; }, 30s, 250ms));
  auto second = ok("teach_action", {{"petId", kClover}, {"actionKey", "chase_tail"}});
  EXPECT_EQ(second.value("phase", ""), "user_queued") << second.dump();
  EXPECT_EQ(batch_of(kClover).value("status", ""), "active");

  // kill -9, then a start in the same folders with the service answering again.
  ::kill(app_->program_pid(), SIGKILL);
  ASSERT_TRUE(app_->wait_for_exit(10s));
  app_.reset();
  ASSERT_TRUE(script({{"queuedPolls", 0}, {"runningPolls", 0}}));  // for tasks made from now on
  httplib::Client control(standin_->http_base());
  ASSERT_TRUE(control.Delete("/__standin/rules"));
  ASSERT_NO_FATAL_FAILURE(start(false));
  EXPECT_NE(phase_of("chase_tail", kClover), "idle");  // the waiting request was kept

  const std::set<std::string> wanted = {"sit_idle",    "sleep_loop",  "typing",   "hide_seek",
                                        "lick_paw",    "look_around", "scratch",  "happy_squint",
                                        "tongue_boop", "tease",       "wave_paw", "chase_tail"};
  Json states;
  const bool all_ready = eventually(
      [&] {
        states = ok("list_action_states", {{"petId", kClover}});
        std::set<std::string> ready;
        for (const auto& s : states) {
          if (s.value("phase", "") == "ready") ready.insert(s.value("actionKey", ""));
        }
        return std::includes(ready.begin(), ready.end(), wanted.begin(), wanted.end());
      },
      200s, 1s);
  EXPECT_TRUE(all_ready) << states.dump() << "\n" << batch_of(kClover).dump();
  EXPECT_TRUE(eventually([&] { return batch_of(kClover).value("status", "") == "complete"; }, 30s, 500ms))
      << batch_of(kClover).dump();
  auto errors = app_->page_errors(kPanel);
  ASSERT_TRUE(errors) << errors.error();
  for (const auto& e : *errors) ADD_FAILURE() << e;
}

// A kill -9 while teach requests wait, then a start that reads the saved
// sign-in from the keyring: every action is taught once and becomes ready.
TEST_F(ActionFlow, teach_requests_waiting_at_a_kill_are_sent_once_after_the_restart) {
  ASSERT_NO_FATAL_FAILURE(start_service(false));
  ASSERT_NO_FATAL_FAILURE(start_with_the_pet());
  struct Case {
    const char* what;
    const char* first;
    const char* first_phase;  // at the kill
    const char* behind;       // user_queued behind it, if any
    std::size_t first_requests_after;
  };
  const Case cases[] = {
      {"starting alone", "tease", "starting", nullptr, 1},
      {"user_queued behind starting", "scratch", "starting", "typing", 1},
      {"user_queued behind generating", "sit_idle", "generating", "lick_paw", 0},  // its task goes on
  };
  const auto generation_requests = [&](const char* key) {
    std::size_t n = 0;
    for (const auto& r : standin_->requests_to("/api/desktop/action-gen")) {
      n += Json::parse(r.value("body", ""), nullptr, false).value("clipKey", "") == key;
    }
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 3}}));
    if (std::string_view(c.first_phase) == "starting") {
      ASSERT_TRUE(standin_->control(
          "/__standin/rules",
          {{"method", "POST"}, {"path", "/api/desktop/action-gen"}, {"hang", 120}, {"status", 500}, {"times", 1}}));
    }
    ok("teach_action", {{"petId", kPet}, {"actionKey", c.first}});
    ASSERT_TRUE(eventually([&] { return phase_of(c.first) == c.first_phase; }, 30s, 100ms)) << phase_of(c.first);
    if (c.behind) {
      EXPECT_EQ(ok("teach_action", {{"petId", kPet}, {"actionKey", c.behind}}).value("phase", ""), "user_queued");
    }

    ::kill(app_->program_pid(), SIGKILL);
    ASSERT_TRUE(app_->wait_for_exit(10s));
    app_.reset();
    ASSERT_TRUE(standin_->clear_rules());
    ASSERT_TRUE(httplib::Client(standin_->http_base()).Delete("/__standin/requests"));
    ASSERT_NO_FATAL_FAILURE(start());

    for (const char* key : {c.first, c.behind}) {
      if (!key) continue;
      EXPECT_TRUE(eventually([&] { return phase_of(key) == "ready"; }, 120s, 500ms))
          << key << ": " << phase_of(key) << "\n"
          << describe(app_->evaluate(kPanel, "JSON.stringify(window.__heard)"));
    }
    EXPECT_EQ(generation_requests(c.first), c.first_requests_after);
    EXPECT_FALSE(stored_request(c.first));
    if (c.behind) {
      EXPECT_EQ(generation_requests(c.behind), 1u);
      EXPECT_FALSE(stored_request(c.behind));
    }
  }
  auto errors = app_->page_errors(kPanel);
  ASSERT_TRUE(errors) << errors.error();
  for (const auto& e : *errors) ADD_FAILURE() << e;
}

TEST_F(ActionFlow, the_progress_stands_still_while_the_service_does_not_answer_and_anyone_can_cancel) {
  ASSERT_NO_FATAL_FAILURE(start_service(false));
  ASSERT_NO_FATAL_FAILURE(start_with_the_pet());
  ASSERT_TRUE(script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 100000}}));
  ok("teach_action", {{"petId", kPet}, {"actionKey", "tease"}});
  ASSERT_TRUE(eventually([&] { return phase_of("tease") == "generating"; }, 30s, 250ms)) << phase_of("tease");
  ASSERT_TRUE(
      standin_->control("/__standin/rules", {{"path", "/api/desktop/task-poll"}, {"status", 500}, {"body", "{}"}}));

  const char* kUnanswered = "The service isn't answering. Still trying…";
  ASSERT_TRUE(eventually([&] { return row_status("tease").starts_with(kUnanswered); }, 40s, 500ms))
      << row_status("tease");
  const auto frozen = row_status("tease");
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(row_status("tease"), frozen);

  // Answered again, the percent goes on from where it stood.
  const auto percent = [](const std::string& status) {
    const auto digits = status.find_last_of("0123456789");
    if (digits == std::string::npos) return -1;
    const auto start = status.find_last_not_of("0123456789", digits);
    return std::stoi(status.substr(start + 1, digits - start));
  };
  httplib::Client control(standin_->http_base());
  ASSERT_TRUE(control.Delete("/__standin/rules"));
  ASSERT_TRUE(eventually([&] { return row_status("tease").starts_with("Learning"); }, 20s, 250ms))
      << row_status("tease");
  EXPECT_LE(percent(row_status("tease")) - percent(frozen), 1) << frozen << " then " << row_status("tease");

  // Not an administrator, and still the one who can stop it, told first that spent treats stay spent.
  ASSERT_TRUE(click(".actions-row[data-action-key=\"tease\"]"));
  ASSERT_TRUE(eventually([&] { return click(".actions-teach__cancel"); }, 10s, 250ms));
  auto note = app_->evaluate(kPanel, "document.querySelector('.actions-teach__cancel-confirm')?.textContent ?? ''");
  EXPECT_TRUE(note && note->is_string() &&
              note->get<std::string>().starts_with("The treats already spent on this action are not returned."))
      << describe(note);
  EXPECT_EQ(phase_of("tease"), "generating");
  ASSERT_TRUE(click(".actions-teach__cancel-stop"));
  EXPECT_TRUE(eventually([&] { return row_status("tease") == "Not learned yet"; }, 10s)) << row_status("tease");
  EXPECT_EQ(phase_of("tease"), "idle");

  // Signed out while the service works on it: the row asks for a sign-in.
  ok("teach_action", {{"petId", kPet}, {"actionKey", "tease"}});
  ASSERT_TRUE(eventually([&] { return phase_of("tease") == "generating"; }, 30s, 250ms)) << phase_of("tease");
  ok("sign_out_account", Json::object());
  EXPECT_TRUE(
      eventually([&] { return row_status("tease").starts_with("Signed out. Sign in to keep learning."); }, 20s, 250ms))
      << row_status("tease");
  auto errors = app_->page_errors(kPanel);
  ASSERT_TRUE(errors) << errors.error();
  for (const auto& e : *errors) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace quillow::testing
