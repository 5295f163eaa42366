// Deleting an action through the program's own wiring (the hooks setup
// registers): the reset reaches the live state and its queues, a running
// attempt is not brought back by its job, and a clip that a listing finds
// on disk becomes ready.
#include "lifecycle_harness.h"

#include <action_lifecycle/poller.h>
#include <action_lifecycle/processing.h>
#include <action_lifecycle/teach.h>
#include <app/lifecycle_wiring.h>
#include <clip_files/layout.h>
#include <clip_files/manifest.h>
#include <local_clips/commands.h>
#include <support/base64.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <thread>

namespace quillow::action_lifecycle::testing {
namespace {

namespace fs = std::filesystem;
using quillow::testing::base64;
using quillow::testing::plain_request;

class Deletion : public ::testing::Test {
 protected:
  Deletion() : h(true) {
    h.add_pet(kPet);
    register_lifecycle_services(h.app(), action_lifecycle_services());
    h.app().state().manage(std::make_shared<local_clips::ActionLifecycleHooks>(clip_lifecycle_hooks()));
    local_clips::register_commands(h.router);
    start_cloud_task_poller(h.app());
    h.sign_in("user-ada", "tok-ada");
  }

  void script(const Json& j) {
    auto r = plain_request("POST", h.standin->http_base() + "/__standin/generation", j.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  CommandResult remove(const std::string& key) {
    return h.call("delete_local_pet_action", {{"petId", kPet}, {"clipKey", key}});
  }
  bool reach(const std::string& key, ActionPhase phase) {
    return eventually(
        [&] {
          wake_poller(h.app());
          return h.state(kPet, key).phase == phase;
        },
        std::chrono::seconds(30));
  }
  fs::path folder() const { return h.pets() / kPet; }
  // What is left of the action in the pet folder, staging folders included.
  std::vector<std::string> leftovers(const std::string& key) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name == key || name == key + ".mp4" || name.starts_with(".delete-") || name.starts_with(".webp-")) {
        names.push_back(name);
      }
    }
    if (fs::exists(folder() / ".sources" / key)) names.push_back(".sources/" + key);
    return names;
  }
  std::vector<std::string> phases_told(const std::string& key, std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto events = h.state_events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i]["actionKey"] == key) out.push_back(events[i]["phase"]);
    }
    return out;
  }
  std::vector<std::string> generation_queue() {
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    std::vector<std::string> out;
    for (const auto& [id, job] : q.generation.active) out.push_back("active " + job.action_key);
    for (const auto& job : q.generation.waiting) out.push_back("waiting " + job.action_key);
    return out;
  }
  // Keeps the poller going for a while, as the running program would.
  void poll_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      wake_poller(h.app());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  LifecycleHarness h;
};

TEST_F(Deletion, a_learned_action_is_forgotten_in_memory_on_disk_and_in_its_row_and_told_once) {
  const auto manifest = h.write_clip(kPet, "tease");
  std::ofstream(folder() / "tease.mp4") << "raw";
  fs::create_directories(folder() / ".sources" / "tease");
  std::ofstream(folder() / ".sources" / "tease" / "source.mp4") << "cached";
  h.add_action_row(kPet, "tease", std::nullopt, manifest, "https://cdn.example/tease.mp4");
  SQLite::Statement zip(h.connection(), "UPDATE pet_action SET playable_zip_url = 'https://cdn.example/tease.zip'");
  zip.exec();
  ASSERT_EQ(h.state(kPet, "tease").phase, ActionPhase::ready);

  const auto told = h.state_events().size();
  auto deleted = remove("tease");
  ASSERT_TRUE(deleted) << deleted.error().dump();
  EXPECT_EQ(phases_told("tease", told), (std::vector<std::string>{"idle"}));
  const auto state = h.state(kPet, "tease");
  EXPECT_EQ(state.phase, ActionPhase::idle);
  EXPECT_FALSE(state.playable_path || state.raw_url || state.task_id);
  auto listed = h.call("list_action_states", {{"petId", kPet}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["phase"], "idle");
  const auto row = h.row(kPet, "tease");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->playable_path || row->raw_url || row->task_id);
  EXPECT_EQ(row->zip_url, "https://cdn.example/tease.zip");
  EXPECT_EQ(leftovers("tease"), std::vector<std::string>{});
  auto clips = h.call("list_local_action_clips", {{"petId", kPet}});
  ASSERT_TRUE(clips);
  EXPECT_EQ(*clips, Json::array());

  // An action with no row, state or files: the row is made, idle is told.
  ASSERT_TRUE(remove("wave_2"));
  ASSERT_TRUE(h.row(kPet, "wave_2"));
  EXPECT_FALSE(h.row(kPet, "wave_2")->playable_path);
  EXPECT_EQ(phases_told("wave_2"), (std::vector<std::string>{"idle"}));
}

TEST_F(Deletion, waiting_and_running_generations_of_the_action_leave_the_queues_and_free_their_slot) {
  // One generation at a time for this account; the first stays queued.
  script({{"reset", true}, {"queuedPolls", 1000}, {"runningPolls", 1}});
  for (const char* key : {"tease", "scratch", "typing"})
    ASSERT_TRUE(teach_action_task(h.app(), kPet, key, {}, false, false));
  ASSERT_TRUE(reach("tease", ActionPhase::queued));
  EXPECT_EQ(generation_queue(), (std::vector<std::string>{"active tease", "waiting scratch", "waiting typing"}));

  ASSERT_TRUE(remove("scratch"));
  EXPECT_EQ(h.state(kPet, "scratch").phase, ActionPhase::idle);
  EXPECT_EQ(generation_queue(), (std::vector<std::string>{"active tease", "waiting typing"}));

  // The running one's slot goes to the next job, and its task is not polled for it again.
  ASSERT_TRUE(remove("tease"));
  ASSERT_TRUE(reach("typing", ActionPhase::queued));
  EXPECT_EQ(generation_queue(), (std::vector<std::string>{"active typing"}));
  EXPECT_EQ(h.state(kPet, "tease").phase, ActionPhase::idle);
  EXPECT_FALSE(h.row(kPet, "tease")->task_id);
  ASSERT_TRUE(remove("typing"));  // nothing left to poll: the poller rests and the runtime can end
}

TEST_F(Deletion, a_generation_that_completes_after_the_delete_installs_nothing) {
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 2}});
  ASSERT_TRUE(teach_action_task(h.app(), kPet, "tease", {}, false, false));
  ASSERT_TRUE(reach("tease", ActionPhase::generating));
  ASSERT_TRUE(remove("tease"));
  poll_for(std::chrono::seconds(3));
  EXPECT_EQ(h.state(kPet, "tease").phase, ActionPhase::idle);
  EXPECT_FALSE(h.row(kPet, "tease")->playable_path);
  EXPECT_EQ(leftovers("tease"), std::vector<std::string>{});
}

TEST_F(Deletion, a_delete_while_downloading_cancels_the_attempt_and_its_job_installs_nothing) {
  // A real green-screen video, served slowly from an address of its own.
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 0}});
  ASSERT_TRUE(teach_action_task(h.app(), kPet, "sit_idle", {}, false, false));
  ASSERT_TRUE(reach("sit_idle", ActionPhase::ready));
  std::string video_path;
  for (const auto& r : h.standin->requests()) {
    if (r.value("path", "").starts_with("/media/")) video_path = r.value("path", "");
  }
  ASSERT_FALSE(video_path.empty());
  auto video = plain_request("GET", h.standin->http_base() + video_path);
  ASSERT_EQ(video.status, 200);
  // Through a client that sends a body this size at once (curl's would wait for a 100 answer).
  httplib::Client control(h.standin->http_base());
  const Json rule = {{"method", "GET"}, {"path", "/slow/tease.mp4"},  {"status", 200},
                     {"hang", 2},       {"contentType", "video/mp4"}, {"bodyBase64", base64(video.body)}};
  auto added = control.Post("/__standin/rules", rule.dump(), "application/json");
  ASSERT_TRUE(added && added->status == 200);
  h.add_action_row(kPet, "tease", std::nullopt, std::nullopt, h.standin->https_base() + "/slow/tease.mp4");

  auto taught = teach_action_task(h.app(), kPet, "tease", {}, false, false);
  ASSERT_TRUE(taught);
  EXPECT_EQ(taught->source, ActionSource::RawUrl);
  ASSERT_TRUE(reach("tease", ActionPhase::downloading));
  ASSERT_TRUE(remove("tease"));
  // The download answers after the delete; the worker ends without a clip
  // and gives its processing slot back.
  ASSERT_TRUE(eventually(
      [&] {
        auto& q = action_queues(h.app());
        std::lock_guard lock(q.mutex);
        return q.processing.active.empty() && h.standin->requests_to("/slow/tease.mp4").size() == 1;
      },
      std::chrono::seconds(30)));
  h.t.app->runtime().join();
  EXPECT_EQ(h.state(kPet, "tease").phase, ActionPhase::idle);
  EXPECT_FALSE(h.row(kPet, "tease")->playable_path);
  EXPECT_EQ(leftovers("tease"), std::vector<std::string>{});
  EXPECT_EQ(phases_told("tease").back(), "idle");
}

TEST_F(Deletion, a_clip_found_on_disk_by_a_listing_becomes_ready_and_says_so) {
  const auto manifest = h.write_clip(kPet, "look_around");
  auto clips = h.call("list_local_action_clips", {{"petId", kPet}});
  ASSERT_TRUE(clips);
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ(h.state(kPet, "look_around").phase, ActionPhase::ready);
  EXPECT_EQ(phases_told("look_around"), (std::vector<std::string>{"ready"}));
  bool progress = false;
  for (const auto& e : h.t.shell.events()) {
    if (e.name == "local-clip-progress" && e.payload["clipKey"] == "look_around")
      progress = e.payload["stage"] == "ready";
  }
  EXPECT_TRUE(progress);
  // Listed again: recorded already, nothing more to tell.
  ASSERT_TRUE(h.call("list_local_action_clips", {{"petId", kPet}}));
  EXPECT_EQ(phases_told("look_around"), (std::vector<std::string>{"ready"}));

  // A state already in memory (idle after a delete) takes the Ready event itself.
  ASSERT_TRUE(remove("typing"));
  h.write_clip(kPet, "typing");
  ASSERT_TRUE(h.call("list_local_action_clips", {{"petId", kPet}}));
  EXPECT_EQ(phases_told("typing"), (std::vector<std::string>{"idle", "ready"}));
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
