#include <standin_process.h>

#include <auth/pkce.h>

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
#include <cstdlib>
#include <fstream>
#include <iterator>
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
// The two colours lie far apart: the channel differences are 20, 102 and 172, 294 in total. With
// the limit of 30 in pixels_like() no pixel can count for both.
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
  // The assertion returns from this helper alone; the calling test carries on after a failure.
  void script(const Json& j) { ASSERT_EQ(post("/__standin/generation", j)->status, 200); }
  // Gives -1 for a failed request, another status or a missing field, so a failure cannot pass for
  // a real balance of 0.
  long long balance() {
    auto r = get("/api/desktop/credits");
    return r && r->status == 200 ? Json::parse(r->body).value("balance", -1LL) : -1;
  }
  // Starts a task for the pet and polls it to its end; the asset's path on the stand-in.
  std::optional<std::string> generated(const std::string& pet, const std::string& key) {
    auto started = post("/api/desktop/action-gen", {{"petId", pet}, {"clipKey", key}});
    if (!started || started->status != 200) return std::nullopt;
    const std::string task = Json::parse(started->body)["data"]["taskId"];
    // Five polls follow each other without a pause, so callers first script the queued and running
    // poll counts to 0. A task that is not completed by then gives nullopt.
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

  // Google Test builds a new fixture for each test, so every test here has its own server and
  // starting balances.
  StandIn standin;
};

// Entries of a ZIP in memory, by name.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from bytes, which must stay alive
  // until zip_close().
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  // An unreadable archive gives an empty map, so a later entries.at() throws and the test fails
  // there.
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

// Four bytes per pixel in the order red, green, blue, alpha.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Pixels decode_webp(const std::string& bytes) {
  Pixels p;
  std::uint8_t* data =
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &p.width, &p.height);
  // The buffer belongs to libwebp, so it is copied and then given back with WebPFree(). The size_t
  // cast makes the whole product be computed in that type instead of int.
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
    // Width and height are set only after a full decode. A broken image therefore keeps width 0
    // and is caught by the caller's check, although rgba has already been resized.
    if (spng_decode_image(ctx, p.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0)
      p.width = int(ihdr.width), p.height = int(ihdr.height);
  }
  spng_ctx_free(ctx);
  return p;
}

// Opaque pixels within a few levels of the colour.
int pixels_like(const Pixels& p, std::uint32_t rgb) {
  int n = 0;
  // Writing the bound as i + 3 < size avoids unsigned wrap-around, so an empty picture simply
  // counts 0.
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    const int dr = p.rgba[i] - int(rgb >> 16 & 0xFF), dg = p.rgba[i + 1] - int(rgb >> 8 & 0xFF),
              db = p.rgba[i + 2] - int(rgb & 0xFF);
    // The channel differences are summed. For 0xE08A3C, which is 224, 138, 60, a pixel of 230,
    // 140, 65 is off by 6 + 2 + 5 = 13 and counts. The alpha limit keeps out translucent edge
    // pixels.
    if (p.rgba[i + 3] > 200 && std::abs(dr) + std::abs(dg) + std::abs(db) < 30) ++n;
  }
  return n;
}

TEST_F(StandInService, playable_clips_have_the_frames_the_pet_view_plays) {
  for (const auto& [key, frames] :
       std::vector<std::pair<std::string, std::size_t>>{{"hide_seek", 9}, {"sit_idle", 10}, {"tease", 10}}) {
    auto r = get(std::string("/assets/playable/") + kPepper + "/" + key + ".zip");
    ASSERT_TRUE(r && r->status == 200) << key;
    const auto entries = unzip(r->body);
    const Json manifest = Json::parse(entries.at(key + "/manifest.json"));
    EXPECT_EQ(manifest["frames"].size(), frames) << key;
    // One entry per frame plus the manifest, so hide_seek must have 10 and any stray entry fails.
    EXPECT_EQ(entries.size(), frames + 1) << key;
  }
}

// Every kind of generated asset shows the pet it was made for, not one demo picture.
TEST_F(StandInService, generated_assets_show_the_requesting_pet) {
  for (const char* asset : {"zip", "strip"}) {
    SCOPED_TRACE(asset);
    // A cost of 0 keeps the four generations from depending on the balance.
    script({{"reset", true}, {"queuedPolls", 0}, {"runningPolls", 0}, {"asset", asset}, {"cost", 0}});
    for (const auto& [pet, fur, other] :
         {std::tuple{kClover, kCloverFur, kPepperFur}, std::tuple{kPepper, kPepperFur, kCloverFur}}) {
      auto path = generated(pet, "hide_seek");
      ASSERT_TRUE(path);
      auto media = get(*path);
      ASSERT_TRUE(media && media->status == 200) << *path;
      Pixels frame;
      // The two asset kinds differ in format: the archive holds WebP frames, of which the first is
      // checked, while the strip is a single PNG.
      if (std::string(asset) == "zip") {
        const auto entries = unzip(media->body);
        EXPECT_EQ(Json::parse(entries.at("hide_seek/manifest.json"))["frames"].size(), 9u);
        frame = decode_webp(entries.at("hide_seek/0000.webp"));
      } else {
        frame = decode_png(media->body);
      }
      ASSERT_GT(frame.width, 0);
      // Both checks are needed. The first shows that the right pet is there, the second that the
      // other one is not mixed in.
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
  // This script names balances alone, so the cost of 10 set earlier still applies, as
  // requiredCredits in the refusal shows. With 3 credits against 10 the request is refused and
  // nothing is charged.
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
  // Blocks until the child writes or the last write end closes. The parent has closed its own
  // copy, so a child that dies early yields 0 here instead of a hang.
  const auto got = ::read(pipe_fds[0], base.data(), base.size());
  ::close(pipe_fds[0]);
  ASSERT_GT(got, 0) << "the child did not start a stand-in";
  base.resize(static_cast<std::size_t>(got));
  int status = 0;
  ::waitpid(child, &status, 0);

  httplib::Client c(base);
  c.set_connection_timeout(1, 0);
  bool answering = true;
  // The server may need a moment to notice the kill, so it gets up to 100 tries with 100 ms
  // between them. Any HTTP response counts as answering, a 401 included; only a failed request
  // ends the loop early.
  for (int i = 0; i < 100 && answering; ++i) {
    answering = static_cast<bool>(c.Get("/api/desktop/credits"));
    if (answering) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(answering) << "the stand-in at " << base << " still answers after its parent was killed";
}

// Signs Ada in as the program does: the sign-in page's redirect to the
// loopback callback, then the token exchange. The bearer issued.
std::string sign_in(const StandIn& standin) {
  // PKCE asks for a verifier of 43 to 128 characters. The page is sent its S256 challenge and the
  // token request the verifier itself, so both must come from this one string.
  const std::string verifier(64, 'v');
  httplib::Client c(standin.http_base());
  auto page = c.Get(
      "/auth/zonel?client_id=quillow-zonel&code_challenge_method=S256&state=st-1&port=4242"
      "&code_challenge=" +
      auth::code_challenge(verifier));
  // The client does not follow redirects by default, so nothing has to listen on port 4242; the
  // code is read from the Location header.
  if (!page || page->status != 302) return {};
  const std::string location = page->get_header_value("Location");
  const auto at = location.find("code=");
  if (at == std::string::npos) return {};
  // The 5 is the length of "code=". With "code=abc&" starting at 10, the ampersand is at 18 and
  // the length is 18 - 10 - 5 = 3. Without an ampersand the count becomes huge and substr() stops
  // at the end of the text.
  const std::string code = location.substr(at + 5, location.find('&', at) - at - 5);
  auto token = c.Post("/api/auth/zonel/token",
                      Json{{"token", code}, {"state", "st-1"}, {"code_verifier", verifier}}.dump(), "application/json");
  return token && token->status == 200 ? Json::parse(token->body).value("token", std::string()) : std::string();
}

int session_status(const StandIn& standin, const std::string& bearer) {
  auto r = httplib::Client(standin.http_base()).Get("/api/auth/get-session", {{"Authorization", "Bearer " + bearer}});
  // 0 stands for no response at all, which no HTTP status can be confused with.
  return r ? r->status : 0;
}

long long credits(const StandIn& standin, const std::string& bearer) {
  auto r = httplib::Client(standin.http_base()).Get("/api/desktop/credits", {{"Authorization", "Bearer " + bearer}});
  return r && r->status == 200 ? Json::parse(r->body).value("balance", -1LL) : -1;
}

// A restart of the stand-in is a kill and a new process: with a state file it
// still knows the sessions it issued, the ones signed out and the credits
// spent; without one it has forgotten them.
TEST(StandInProcess, sessions_and_credits_outlive_a_restart_only_with_a_state_file) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "state file" : "no state file");
    TempDir dir;
    const auto file = dir.path() / "state" / "standin.json";
    const auto state_file = kept ? std::optional(file) : std::nullopt;
    std::string bearer, signed_out;
    {
      // The inner block ends the first server before the second starts, so the two never share the
      // state file.
      StandIn first(default_fixture(), state_file);
      bearer = sign_in(first);
      signed_out = sign_in(first);
      ASSERT_FALSE(bearer.empty());
      ASSERT_NE(signed_out, bearer);
      httplib::Client c(first.http_base());
      ASSERT_EQ(
          c.Post("/api/auth/sign-out", {{"Authorization", "Bearer " + signed_out}}, "", "application/json")->status,
          200);
      ASSERT_EQ(c.Post("/__standin/generation", Json{{"cost", 25}}.dump(), "application/json")->status, 200);
      ASSERT_EQ(c.Post("/api/desktop/action-gen", {{"Authorization", "Bearer " + bearer}},
                       Json{{"petId", kPepper}, {"clipKey", "wave"}}.dump(), "application/json")
                    ->status,
                200);
      // The starting 120 less the scripted cost of 25.
      EXPECT_EQ(credits(first, bearer), 95);
    }
    StandIn second(default_fixture(), state_file);
    EXPECT_EQ(session_status(second, bearer), kept ? 200 : 401);
    // Refused in both runs, for different reasons: with a file the sign-out is remembered, without
    // one the session is unknown.
    EXPECT_EQ(session_status(second, signed_out), 401);
    EXPECT_EQ(session_status(second, "tok-ada"), 200);
    // Asked with the fixture's own bearer, because the issued one is unknown without a state file.
    // The charge made through the issued bearer shows up here, so credits belong to the user and
    // not to the session.
    EXPECT_EQ(credits(second, "tok-ada"), kept ? 95 : 120);
    if (kept) {
      // A session issued after the restart is a new one, not an old bearer again.
      const std::string next = sign_in(second);
      EXPECT_NE(next, bearer);
      EXPECT_NE(next, signed_out);
    }
  }
}

TEST(StandInProcess, a_state_file_it_cannot_read_stops_it_with_the_reason) {
  // The reason is a piece of the expected message. For text that is not JSON it is the file's
  // name, so the message must say which file is at fault.
  const struct {
    const char* name;
    const char* text;
    const char* reason;
  } cases[] = {
      {"not json", "{\"sessions\": {", "standin.json"},
      {"wrong shape", R"({"sessions": [], "balances": {}, "counter": 1})", "`sessions` must be an object"},
      {"twice named", R"({"sessions": {}, "sessions": {}, "balances": {}, "counter": 1})", "duplicate field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "standin.json";
    std::ofstream(file) << c.text;
    const auto log = dir.path() / "stderr.txt";
    const std::string command = std::string(QUILLOW_STANDIN_EXE) + " --http-port 0 --state-file '" + file.string() +
                                "' 2>'" + log.string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    // The value from std::system() is a wait status, so the exit code has to be unpacked.
    // Requiring a normal exit with 2 tells a deliberate refusal from a crash.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    std::ifstream in(log);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("cannot keep the state"), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace quillow::testing
