// Teaching against the stand-in with the program's own roads: generation,
// polls, download, keying by the media job, installation.
#include "lifecycle_harness.h"

#include <action_lifecycle/poller.h>
#include <action_lifecycle/teach.h>
#include <action_video_fetch/download.h>
#include <app/lifecycle_wiring.h>
#include <clip_files/manifest.h>
#include <clip_files/zip_fixture.h>
#include <support/base64.h>

#include <httplib.h>

#include <gtest/gtest.h>

namespace quillow::action_lifecycle::testing {
namespace {

using quillow::testing::plain_request;

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() : h(true) {
    h.add_pet(kPet);
    register_lifecycle_services(h.app(), action_lifecycle_services());
    start_cloud_task_poller(h.app());
    h.sign_in("user-ada", "tok-ada");
  }
  void script(const Json& j) {
    auto r = plain_request("POST", h.standin->http_base() + "/__standin/generation", j.dump());
    // A failed ASSERT leaves only this helper; the calling test carries on with whatever script
    // was in force.
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Waits until the action rests, waking the poller instead of sitting out
  // its four-second waits.
  ActionState settle(const std::string& key) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After 90 seconds the busy state is returned all the same, and the caller's check on the
    // phase then fails too.
    EXPECT_TRUE(eventually(
        [&] {
          wake_poller(h.app());
          return !is_busy(h.state(kPet, key).phase);
        },
        std::chrono::seconds(90)));
    return h.state(kPet, key);
  }
  void expect_clip(const std::string& key, const ActionState& s) {
    ASSERT_EQ(s.phase, ActionPhase::ready) << s.error.value_or("");
    const auto folder = h.pets() / kPet;
    auto clip = clip_files::read_clip_manifest_in(folder, key);
    ASSERT_TRUE(clip) << clip.error();
    // The manifest found on disk, the live state and the row must all name the same path.
    EXPECT_EQ(s.playable_path, clip->manifest_path);
    EXPECT_EQ(h.row(kPet, key)->playable_path, clip->manifest_path);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".webp-")) << entry.path();
    }
  }
  LifecycleHarness h;
};

TEST_F(EndToEnd, generated_media_becomes_a_clip) {
  struct Case {
    const char* key;
    const char* asset;
    const char* screen;
  };
  // Each case teaches a key of its own, so a clip installed by an earlier case cannot pass for the
  // result of a later one.
  for (const auto& c :
       {Case{"tease", "video", "green"}, Case{"scratch", "video", "blue"}, Case{"sit_idle", "strip", "green"}}) {
    SCOPED_TRACE(std::string(c.key) + " " + c.asset + " " + c.screen);
    script({{"reset", true}, {"queuedPolls", 1}, {"runningPolls", 1}, {"asset", c.asset}, {"screen", c.screen}});
    auto taught = teach_action_task(h.app(), kPet, c.key, std::nullopt, false, false);
    ASSERT_TRUE(taught) << net::web_api_error_message(taught.error());
    expect_clip(c.key, settle(c.key));
  }
}

TEST_F(EndToEnd, a_custom_catalog_key_is_generated_and_keyed) {
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 1}});
  h.add_action_row(kPet, "wave_hello", std::nullopt);
  ASSERT_TRUE(teach_action_task(h.app(), kPet, "wave_hello", std::nullopt, false, false));
  expect_clip("wave_hello", settle("wave_hello"));
  // Exactly one start request: the many poller wake-ups in settle must not begin a second
  // generation.
  EXPECT_EQ(h.standin->requests_to("/api/desktop/catalog-actions/start").size(), 1u);
}

TEST_F(EndToEnd, a_catalog_key_of_a_pet_with_nothing_cached_fetches_the_catalog_first) {
  // Clover, the signed-in user's own cat: her catalog was never fetched.
  constexpr const char* kClover = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b05";
  h.add_pet(kClover);
  const auto catalog = "/api/desktop/catalog-actions";
  auto taught = teach_action_task(h.app(), kClover, "wave_paw", std::nullopt, false, false);
  ASSERT_TRUE(taught) << net::web_api_error_message(taught.error());
  // Queued for generation; the dispatch pass that follows may have begun it already.
  EXPECT_TRUE(taught->phase == ActionPhase::user_queued || taught->phase == ActionPhase::starting)
      << static_cast<int>(taught->phase);
  EXPECT_EQ(h.standin->requests_to(catalog).size(), 1u);
  // Cached now: a second key of the catalog asks nothing more.
  ASSERT_TRUE(teach_action_task(h.app(), kClover, "chase_tail", std::nullopt, false, false));
  EXPECT_EQ(h.standin->requests_to(catalog).size(), 1u);
  // A key the catalog does not hold is asked for once more, then refused.
  auto refused = teach_action_task(h.app(), kClover, "moon_walk", std::nullopt, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::ServiceError::Kind::invalid_response);
  // The count is a running total: one fetch for wave_paw, none for chase_tail, one more for
  // moon_walk.
  EXPECT_EQ(h.standin->requests_to(catalog).size(), 2u);
  // Nothing needs generating here.
  for (const char* key : {"wave_paw", "chase_tail"}) ASSERT_TRUE(reset_action(h.app(), kClover, key, {}));
}

TEST_F(EndToEnd, a_playable_zip_is_installed_without_generation) {
  const std::string url = h.standin->https_base() + "/assets/playable/3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b01/tease.zip";
  h.add_action_row(kPet, "tease", std::nullopt);
  // An UPDATE creates nothing, so the row has to be added first. Without a WHERE it sets every row
  // of the table, which here is the one for tease.
  SQLite::Statement set(h.connection(), "UPDATE pet_action SET playable_zip_url = ?1");
  set.bind(1, url);
  set.exec();
  auto taught = teach_action_task(h.app(), kPet, "tease", std::nullopt, false, false);
  ASSERT_TRUE(taught);
  EXPECT_EQ(taught->source, ActionSource::PlayableZip);
  auto s = settle("tease");
  expect_clip("tease", s);
  // Installing fills in the playable path but must leave the package address in the row.
  EXPECT_EQ(h.row(kPet, "tease")->zip_url, url);
  EXPECT_TRUE(h.standin->requests_to("/api/desktop/action-gen").empty());
  // Neither the downloaded package nor its unpacking folder may stay in the pet folder after the
  // installation.
  for (const auto& entry : std::filesystem::directory_iterator(h.pets() / kPet)) {
    const auto name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".zip-") || name.starts_with(".extract-")) << name;
  }
}

TEST_F(EndToEnd, a_package_that_misses_a_frame_fails_naming_the_package_not_its_staging_folder) {
  // The length 16 is needed because of the zero bytes after \x10, which would otherwise end the
  // string at five characters.
  const std::string webp("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
  const Json manifest = {{"version", 1}, {"clipKey", "tease"}, {"fps", 8},
                         {"width", 1},   {"height", 1},        {"frames", {"0000.webp", "0001.webp"}}};
  // The manifest lists two frames but the archive holds only 0000.webp, so 0001.webp is the entry
  // the error has to name.
  const auto zip = clip_files::testing::make_zip({{"tease/manifest.json", manifest.dump()}, {"tease/0000.webp", webp}});
  httplib::Client control(h.standin->http_base());
  // The rule travels as JSON and the archive is binary, hence the base64 body.
  const Json rule = {{"method", "GET"},
                     {"path", "/packs/tease.zip"},
                     {"status", 200},
                     {"contentType", "application/zip"},
                     {"bodyBase64", quillow::testing::base64(zip)}};
  ASSERT_TRUE(control.Post("/__standin/rules", rule.dump(), "application/json"));
  h.add_action_row(kPet, "tease", std::nullopt);
  SQLite::Statement set(h.connection(), "UPDATE pet_action SET playable_zip_url = ?1");
  // The query is there to show that the name in the error comes from the path alone: "tease.zip",
  // without "?sig=1".
  set.bind(1, h.standin->https_base() + "/packs/tease.zip?sig=1");
  set.exec();
  ASSERT_TRUE(teach_action_task(h.app(), kPet, "tease", std::nullopt, false, false));
  const auto s = settle("tease");
  ASSERT_EQ(s.phase, ActionPhase::failed);
  const auto error = s.error.value_or("");
  // The expected order is package name, entry within the package, then the reason, whose wording
  // is left open.
  EXPECT_TRUE(error.starts_with("tease.zip: tease/0001.webp: ")) << error;
  EXPECT_EQ(error.find(".extract-"), std::string::npos) << error;
  EXPECT_EQ(error.find(".zip-"), std::string::npos) << error;
}

TEST_F(EndToEnd, a_download_that_is_no_video_fails_and_caches_nothing) {
  // A source that is no video: the download passes the size checks, the
  // container test refuses it, and nothing is cached or left behind.
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 0}});
  h.standin->add_rule({{"method", "GET"},
                       {"path", "/not-a-video.mp4"},
                       {"status", 200},
                       {"body", "<html>no</html>"},
                       {"contentType", "text/html"}});
  // Puts the state straight into processing with a raw address, without teach_action_task or a
  // generation. The task id is the same as in the job queued below, so that state and job belong
  // to the same attempt.
  ASSERT_TRUE(apply_action_event(
      h.app(), kPet, "tease",
      events::StageForProcessing{"9b2f2c1e-1111-4a4a-9a9a-0000000000aa", GenerationMode::Real, ActionSource::RawUrl,
                                 h.standin->https_base() + "/not-a-video.mp4"}));
  {
    // The queues are shared with the workers, so the job is added under their mutex. The inner
    // scope releases it before the dispatch is asked for, as that works on the same queues.
    auto& q = action_queues(h.app());
    std::lock_guard lock(q.mutex);
    q.processing.waiting.push_back(QueuedJob{kPet, "tease", "9b2f2c1e-1111-4a4a-9a9a-0000000000aa"});
  }
  spawn_action_dispatch(h.app());
  auto s = settle("tease");
  EXPECT_EQ(s.phase, ActionPhase::failed);
  EXPECT_EQ(s.error, "Downloaded source is not a readable video container.");
  // Checks the folder itself, so that even an empty one left by the refused download would fail
  // the test.
  EXPECT_FALSE(std::filesystem::exists(h.pets() / kPet / ".sources" / "tease"));
  for (const auto& entry : std::filesystem::directory_iterator(h.pets() / kPet)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".webp-"));
  }
}

// The limit holds while the body streams: an answer with no length that
// runs past it ends the transfer instead of being read to its end.
TEST_F(EndToEnd, a_limited_download_ends_the_transfer_once_the_limit_is_passed) {
  // The limit is 262144 bytes and the endless body 64 MiB, 256 times as much, so a transfer cut
  // short is easy to tell from one read to its end.
  constexpr std::uint64_t kLimit = 256 * 1024;
  constexpr std::size_t kEndless = 64 * 1024 * 1024;
  struct Case {
    const char* name;
    Json rule;
    std::string expected;  // "" : the whole body comes back
  };
  // The limit is inclusive: 262144 streamed bytes come back whole, while 262145 are refused. An
  // empty body gets the same text as one that is too large. The 404 answer carries 1 MiB, four
  // times the limit, yet must be reported by its status and not by its size.
  const Case cases[] = {
      {"streamed up to the limit", {{"streamBytes", kLimit}}, ""},
      {"streamed one byte past it", {{"streamBytes", kLimit + 1}}, "too large"},
      {"announced past it", {{"padTo", kLimit + 1}}, "too large"},
      {"announced empty", {{"body", ""}}, "too large"},
      {"an error answer", {{"status", 404}, {"padTo", kLimit * 4}}, "Download failed (HTTP 404)."},
  };
  const action_video_fetch::ProgressTarget target{kPet, "tease", "9b2f2c1e-1111-4a4a-9a9a-0000000000ab"};
  int n = 0;
  for (const auto& c : cases) {
    // A new path for each case, from /limited-1.bin to /limited-5.bin, keeps an earlier rule from
    // answering a later request.
    const std::string path = "/limited-" + std::to_string(++n) + ".bin";
    Json rule = c.rule;
    rule["path"] = path;
    rule["contentType"] = "application/octet-stream";
    h.standin->add_rule(rule);
    auto got =
        action_video_fetch::download_limited(h.app(), h.standin->https_base() + path, kLimit, "too large", target);
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->size(), kLimit) << c.name;
    } else {
      // An unexpected success is turned into "(ok)", so the comparison fails with a readable text
      // instead of asking a good result for its error.
      EXPECT_EQ(got ? std::string("(ok)") : got.error(), c.expected) << c.name;
    }
  }

  // No answer at all: one line for the person, the transport's words in the log.
  const std::string dead = "https://127.0.0.1:" + std::to_string(quillow::testing::unused_port()) + "/gone.bin";
  auto unanswered = action_video_fetch::download_limited(h.app(), dead, kLimit, "too large", target);
  EXPECT_EQ(unanswered ? std::string("(ok)") : unanswered.error(), "Download failed: network error");
  // The log line must hold the full address, which the returned error leaves out.
  EXPECT_NE(h.t.log_text().find("[native] download failed " + dead + ": "), std::string::npos) << h.t.log_text();

  // The counter already includes the streamed cases above, so only its growth from here on says
  // anything about the endless body.
  const auto before = h.standin->streamed_bytes();
  h.standin->add_rule(
      {{"path", "/endless.bin"}, {"streamBytes", kEndless}, {"contentType", "application/octet-stream"}});
  auto endless = action_video_fetch::download_limited(h.app(), h.standin->https_base() + "/endless.bin", kLimit,
                                                      "too large", target);
  // The text alone proves little, since a client that read all 64 MiB and then measured them could
  // return it too. The byte count settles it: less than 32 MiB may have been sent, which leaves
  // ample room for buffers beyond the 256 KiB limit.
  EXPECT_EQ(endless ? std::string("(ok)") : endless.error(), "too large");
  // Socket buffers hold a few MiB more than the client took; not the whole stream.
  EXPECT_LT(h.standin->streamed_bytes() - before, kEndless / 2);
}

}  // namespace
}  // namespace quillow::action_lifecycle::testing
