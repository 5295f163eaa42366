// Adoption to learned basics end to end: a person brings a demo pet home
// from the pets tab; the learning run teaches its ten basics from the
// green-screen videos the list names (made by the stand-in's generation),
// and the program keys them with FFmpeg into transparent WebP clips.
#include "running_app.h"

#include "standin_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace quillow::testing {
namespace {

constexpr const char* kPanel = "/pets";
constexpr const char* kMochi = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b01";
// Must equal a token of user-ada in the test's start configuration, because generated_video sends
// it on its own requests.
constexpr const char* kBearer = "tok-ada";
constexpr const char* kFreePack = "/assets/pet-packs/free-2.1.18.json";

const std::set<std::string>& basics() {
  // Compared as a whole set, so a missing key and an unexpected extra one both fail, while order
  // does not matter.
  static const std::set<std::string> keys = {"sit_idle",    "sleep_loop", "typing",       "hide_seek",   "lick_paw",
                                             "look_around", "scratch",    "happy_squint", "tongue_boop", "tease"};
  return keys;
}

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : r.error(); }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" ends after one pass. `from` must not be empty, or a match would be
  // found forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One green-screen video generated on the stand-in: its HTTPS address.
std::optional<std::string> generated_video(const StandInService& standin) {
  httplib::Client client("127.0.0.1", standin.http_port());
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + kBearer}};
  auto started =
      client.Post("/api/desktop/action-gen", bearer,
                  Json{{"petId", kMochi}, {"clipKey", "sit_idle"}, {"forceNew", false}}.dump(), "application/json");
  if (!started || started->status != 200) return std::nullopt;
  const std::string task = Json::parse(started->body, nullptr, false)["data"].value("taskId", "");
  // There is no wait between polls, so this relies on the test having set the queued and running
  // polls to 0 beforehand. Ten answers without "completed" give nullopt.
  for (int poll = 0; poll < 10; ++poll) {
    auto answer = client.Post("/api/desktop/task-poll", bearer, Json{{"taskIds", {task}}}.dump(), "application/json");
    if (!answer || answer->status != 200) return std::nullopt;
    const Json tasks = Json::parse(answer->body, nullptr, false)["data"]["tasks"];
    if (tasks.is_array() && !tasks.empty() && tasks[0].value("status", "") == "completed") {
      // The address is built from the task id, not read from the answer, and uses the HTTPS base
      // although the requests here go over plain HTTP.
      return standin.https_base() + "/media/" + task + ".mp4";
    }
  }
  return std::nullopt;
}

// The free pack as the stand-in serves it on HTTPS, its actions naming
// `video` in place of their playable packages.
std::optional<std::string> free_pack_with_videos(const StandInService& standin, const std::string& video) {
  auto body = standin.get(kFreePack);
  if (!body) return std::nullopt;
  // Done on the raw text before parsing, so addresses anywhere in the pack change, whatever field
  // holds them.
  replace_all(*body, standin.http_base(), standin.https_base());
  auto pack = nlohmann::ordered_json::parse(*body, nullptr, false);
  if (pack.is_discarded()) return std::nullopt;
  // A std::function because the lambda calls itself. Nodes are passed by reference, so the pack is
  // edited in place at any depth.
  std::function<void(nlohmann::ordered_json&)> strip = [&](nlohmann::ordered_json& node) {
    if (node.is_object()) {
      for (auto& [key, value] : node.items()) {
        // Only string values are changed; a null under either key stays null.
        if (key == "playableZipUrl" && value.is_string()) value = "";
        else if (key == "rawVideoUrl" && value.is_string()) value = video;
        else strip(value);
      }
    } else if (node.is_array()) {
      for (auto& item : node) strip(item);
    }
  };
  strip(pack);
  return pack.dump();
}

bool is_webp(const fs::path& path) {
  const std::string head = read_text(path).substr(0, 12);
  // RIFF takes bytes 0 to 3, a size bytes 4 to 7, and WEBP bytes 8 to 11. The length is tested
  // first because substr(8) throws on a shorter string.
  return head.size() == 12 && head.starts_with("RIFF") && head.substr(8) == "WEBP";
}

TEST(LearningFlow, an_adopted_demo_pet_learns_its_ten_basics_keyed_from_green_screen_videos) {
  auto service = StandInService::start(Json::parse(R"({
    "users": [{"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null, "role": null,
               "tokens": ["tok-ada"], "credits": {"uiVisible": true, "balance": 1000}}],
    "signIn": {"autoApprove": false, "user": "user-ada"}, "refresh": {}, "rules": []})"));
  ASSERT_TRUE(service) << service.error();
  StandInService& standin = **service;
  ASSERT_TRUE(standin.control("/__standin/generation",
                              {{"queuedPolls", 0}, {"runningPolls", 0}, {"asset", "video"}, {"screen", "green"}}));
  auto video = generated_video(standin);
  ASSERT_TRUE(video) << standin.requests_to().dump();
  auto pack = free_pack_with_videos(standin, *video);
  ASSERT_TRUE(pack);
  ASSERT_TRUE(standin.control(
      "/__standin/rules",
      {{"method", "GET"}, {"path", kFreePack}, {"status", 200}, {"contentType", "application/json"}, {"body", *pack}}));

  // Started only once the rule is in place, and declared after the service so that it is destroyed
  // before it.
  auto started = RunningApp::start({
      .tray_host = false,
      .own_display = true,
      .environment = standin.program_environment(),
  });
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  ASSERT_TRUE(app.wait_for_pages(60s)) << app.output();

  // Choose Mochi's card once the library lists it, then bring it home.
  const std::string card = std::string(".pet-card[data-pet-id=\"") + kMochi + "\"]";
  ASSERT_TRUE(eventually(
      [&] {
        // Dumping the selector as JSON yields a quoted script string with its inner double quotes
        // escaped.
        auto r = app.evaluate(kPanel, "!!document.querySelector(" + Json(card).dump() + ")", 2s);
        return r && *r == true;
      },
      60s, 250ms))
      << app.output();
  // Registered before adoption begins, or early phases could pass unheard. The trailing then makes
  // the result true only after the registration has completed.
  auto listening = app.evaluate(kPanel,
                                "window.__phases = []; window.__QUILLOW_IPC__.listen('action-state-changed', "
                                "s => window.__phases.push([s.actionKey, s.phase])).then(() => true)");
  ASSERT_TRUE(listening && *listening == true) << describe(listening);
  // click() returns undefined; the comma expression gives the script a definite value instead.
  ASSERT_TRUE(app.evaluate(kPanel, "document.querySelector(" + Json(card).dump() + ").click(), true"));
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPanel, "!!document.querySelector('.adopt-form button[type=submit]')", 2s);
        return r && *r == true;
      },
      30s, 250ms))
      << describe(app.evaluate(kPanel, "document.querySelector('.pets-sidebar')?.outerHTML ?? 'no sidebar'"));
  ASSERT_TRUE(app.evaluate(kPanel, "document.querySelector('.adopt-form button[type=submit]').click(), true"));
  ASSERT_TRUE(eventually(
      [&] {
        auto pets = app.invoke(kPanel, "list_installed_pets");
        return pets && (*pets)["ok"] == true && (*pets)["value"].size() == 1 && (*pets)["value"][0]["petId"] == kMochi;
      },
      30s, 250ms))
      << app.output();

  // Every basic ends ready.
  Json states;
  // The ready set is rebuilt on each poll, so nine ready actions keep it waiting. `states` lives
  // outside the lambda so that a failure can print the last good answer.
  const bool all_ready = eventually(
      [&] {
        auto r = app.invoke(kPanel, "list_action_states", {{"petId", kMochi}});
        if (!r || (*r)["ok"] != true) return false;
        states = (*r)["value"];
        std::set<std::string> ready;
        for (const auto& s : states) {
          if (s.value("phase", "") == "ready") ready.insert(s.value("actionKey", ""));
        }
        return ready == basics();
      },
      240s, 1s);
  ASSERT_TRUE(all_ready) << states.dump() << "\n"
                         << describe(app.evaluate(kPanel, "window.__phases")) << "\n"
                         << describe(app.invoke(kPanel, "get_adoption_basics_batch", {{"petId", kMochi}})) << "\n"
                         << app.output();
  // Each basic downloaded its video once.
  EXPECT_EQ(standin.requests_to(video->substr(standin.https_base().size())).size(), basics().size());

  // The page heard each action pass through download and keying.
  auto heard = app.evaluate(kPanel, "window.__phases");
  ASSERT_TRUE(heard && heard->is_array()) << describe(heard);
  for (const auto& key : basics()) {
    std::vector<std::string> phases;
    for (const auto& p : *heard) {
      if (p[0] == key) phases.push_back(p[1].get<std::string>());
    }
    // Tells only whether a phase was heard, not when or how often. The order check is limited to
    // the last phase being "ready", and back() is reached only for a list that is not empty.
    const auto seen = [&](const char* phase) { return std::find(phases.begin(), phases.end(), phase) != phases.end(); };
    EXPECT_TRUE(seen("downloading") && seen("processing") && !phases.empty() && phases.back() == "ready")
        << key << ": " << Json(phases).dump();
  }

  // Ten keyed clips on disk, each with transparent WebP frames.
  auto clips = app.invoke(kPanel, "list_local_action_clips", {{"petId", kMochi}});
  ASSERT_TRUE(clips && (*clips)["ok"] == true) << describe(clips);
  std::set<std::string> listed;
  for (const auto& clip : (*clips)["value"]) {
    const std::string key = clip.value("clipKey", "");
    listed.insert(key);
    // Fatal, unlike the header check below, because the next step reads the first frame.
    ASSERT_FALSE(clip["frames"].empty()) << clip.dump();
    fs::path frame = clip["frames"][0].get<std::string>();
    // A relative frame is resolved against the manifest's folder: "0.webp" beside
    // /a/b/manifest.json becomes /a/b/0.webp.
    if (frame.is_relative()) frame = fs::path(clip.value("manifestPath", "")).parent_path() / frame;
    EXPECT_TRUE(is_webp(frame)) << key << ": " << frame;
  }
  EXPECT_EQ(listed, basics());

  // The run recorded its batch as complete.
  EXPECT_TRUE(eventually(
      [&] {
        // Polled separately, so the test does not assume that the batch is marked complete at the
        // moment the last action becomes ready.
        auto batch = app.invoke(kPanel, "get_adoption_basics_batch", {{"petId", kMochi}});
        return batch && (*batch)["ok"] == true && (*batch)["value"].value("status", "") == "complete";
      },
      30s, 500ms))
      << describe(app.invoke(kPanel, "get_adoption_basics_batch", {{"petId", kMochi}}));
  auto errors = app.page_errors(kPanel);
  ASSERT_TRUE(errors) << errors.error();
  // Each page error is added as its own non-fatal failure, so one does not hide the rest.
  for (const auto& e : *errors) ADD_FAILURE() << e;
}

}  // namespace
}  // namespace quillow::testing
