#include <standin_process.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <spng.h>
#include <webp/decode.h>
#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillow::testing {
namespace {

constexpr const char* kClover = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b05";  // white, Ada's private cat
constexpr const char* kPepper = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b03";  // orange tabby
constexpr std::uint32_t kCloverFur = 0xF4F0E8, kPepperFur = 0xE08A3C;

class StandInService : public ::testing::Test {
 protected:
  httplib::Client client() {
    httplib::Client c(standin.http_base());
    c.set_read_timeout(60, 0);
    return c;
  }
  httplib::Result get(const std::string& path, const std::string& bearer = "tok-ada") {
    return client().Get(path, {{"Authorization", "Bearer " + bearer}});
  }
  httplib::Result post(const std::string& path, const Json& body, const std::string& bearer = "tok-ada") {
    return client().Post(path, {{"Authorization", "Bearer " + bearer}}, body.dump(), "application/json");
  }
  void script(const Json& j) { ASSERT_EQ(post("/__standin/generation", j)->status, 200); }
  long long balance() {
    auto r = get("/api/desktop/credits");
    return r && r->status == 200 ? Json::parse(r->body).value("balance", -1LL) : -1;
  }
  // Starts a task for the pet and polls it to its end; the asset's path on the stand-in.
  std::optional<std::string> generated(const std::string& pet, const std::string& key) {
    auto started = post("/api/desktop/action-gen", {{"petId", pet}, {"clipKey", key}});
    if (!started || started->status != 200) return std::nullopt;
    const std::string task = Json::parse(started->body)["data"]["taskId"];
    for (int i = 0; i < 5; ++i) {
      auto polled = post("/api/desktop/task-poll", {{"taskIds", {task}}});
      const Json t = Json::parse(polled->body)["data"]["tasks"][0];
      if (t["status"] == "completed") {
        const std::string url = t["output"]["assets"][0]["url"];
        return url.substr(url.find("/media/"));
      }
    }
    return std::nullopt;
  }

  StandIn standin;
};

// Entries of a ZIP in memory, by name.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_close(archive);
  return out;
}

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Pixels decode_webp(const std::string& bytes) {
  Pixels p;
  std::uint8_t* data = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &p.width, &p.height);
  if (data) p.rgba.assign(data, data + std::size_t(p.width) * p.height * 4), WebPFree(data);
  return p;
}

Pixels decode_png(const std::string& bytes) {
  Pixels p;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr;
  std::size_t size = 0;
  if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    p.rgba.resize(size);
    if (spng_decode_image(ctx, p.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) p.width = int(ihdr.width), p.height = int(ihdr.height);
  }
  spng_ctx_free(ctx);
  return p;
}

// Opaque pixels within a few levels of the colour.
int pixels_like(const Pixels& p, std::uint32_t rgb) {
  int n = 0;
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    const int dr = p.rgba[i] - int(rgb >> 16 & 0xFF), dg = p.rgba[i + 1] - int(rgb >> 8 & 0xFF), db = p.rgba[i + 2] - int(rgb & 0xFF);
    if (p.rgba[i + 3] > 200 && std::abs(dr) + std::abs(dg) + std::abs(db) < 30) ++n;
  }
  return n;
}

TEST_F(StandInService, playable_clips_have_the_frames_the_pet_view_plays) {
  for (const auto& [key, frames] : std::vector<std::pair<std::string, std::size_t>>{{"hide_seek", 9}, {"sit_idle", 10}, {"tease", 10}}) {
    auto r = get(std::string("/assets/playable/") + kPepper + "/" + key + ".zip");
    ASSERT_TRUE(r && r->status == 200) << key;
    const auto entries = unzip(r->body);
    const Json manifest = Json::parse(entries.at(key + "/manifest.json"));
    EXPECT_EQ(manifest["frames"].size(), frames) << key;
    EXPECT_EQ(entries.size(), frames + 1) << key;
  }
}

// Every kind of generated asset shows the pet it was made for, not one demo picture.
TEST_F(StandInService, generated_assets_show_the_requesting_pet) {
  for (const char* asset : {"zip", "strip"}) {
    SCOPED_TRACE(asset);
    script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 0}, {"asset", asset}, {"cost", 0}});
    for (const auto& [pet, fur, other] : {std::tuple{kClover, kCloverFur, kPepperFur}, std::tuple{kPepper, kPepperFur, kCloverFur}}) {
      auto path = generated(pet, "hide_seek");
      ASSERT_TRUE(path);
      auto media = get(*path);
      ASSERT_TRUE(media && media->status == 200) << *path;
      Pixels frame;
      if (std::string(asset) == "zip") {
        const auto entries = unzip(media->body);
        EXPECT_EQ(Json::parse(entries.at("hide_seek/manifest.json"))["frames"].size(), 9u);
        frame = decode_webp(entries.at("hide_seek/0000.webp"));
      } else {
        frame = decode_png(media->body);
      }
      ASSERT_GT(frame.width, 0);
      EXPECT_GT(pixels_like(frame, fur), 200) << pet;
      EXPECT_EQ(pixels_like(frame, other), 0) << pet;
    }
  }
}

TEST_F(StandInService, credits_answer_the_balance_that_generation_charges) {
  script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 0}, {"cost", 10}});
  EXPECT_EQ(balance(), 120);
  ASSERT_TRUE(generated(kClover, "tease"));
  EXPECT_EQ(balance(), 110);
  script({{"balances", {{"user-ada", 3}}}});
  EXPECT_EQ(balance(), 3);
  auto refused = post("/api/desktop/action-gen", {{"petId", kClover}, {"clipKey", "tease"}});
  ASSERT_EQ(refused->status, 402);
  EXPECT_EQ(Json::parse(refused->body), Json::parse(R"({"balance": 3, "requiredCredits": 10})"));
  EXPECT_EQ(balance(), 3);
  script({{"reset", true}});
  EXPECT_EQ(balance(), 120);
}

// A test process killed outright runs no destructor: its stand-in must not
// outlive it (they piled up over a day's runs, each holding its ports).
TEST(StandInProcess, ends_when_the_process_that_started_it_is_killed) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto* standin = new StandIn();  // never destroyed: the kill comes first
    const auto base = standin->http_base();
    (void)!::write(pipe_fds[1], base.data(), base.size());
    ::close(pipe_fds[1]);
    ::raise(SIGKILL);
  }
  ::close(pipe_fds[1]);
  std::string base(128, '\0');
  const auto got = ::read(pipe_fds[0], base.data(), base.size());
  ::close(pipe_fds[0]);
  ASSERT_GT(got, 0) << "the child did not start a stand-in";
  base.resize(static_cast<std::size_t>(got));
  int status = 0;
  ::waitpid(child, &status, 0);

  httplib::Client c(base);
  c.set_connection_timeout(1, 0);
  bool answering = true;
  for (int i = 0; i < 100 && answering; ++i) {
    answering = static_cast<bool>(c.Get("/api/desktop/credits"));
    if (answering) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(answering) << "the stand-in at " << base << " still answers after its parent was killed";
}

}  // namespace
}  // namespace quillow::testing

