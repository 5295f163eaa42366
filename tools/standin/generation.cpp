// Generation on the stand-in. Scripting: POST /__standin/generation with
// {"queuedPolls","runningPolls","asset":"video|strip|zip","screen":"green|blue",
//  "cost","fail":"message","keys":{"<clipKey>":{same members}}};
// GET /__standin/generation/tasks lists the tasks made so far. "reset" starts
// from the defaults before the rest of the request applies.
#include "generation.h"

#include "pets.h"

#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#ifndef QUILLOW_STANDIN_ART
// The fallback is a relative path, so without a build definition the art is looked up from the
// working directory.
#define QUILLOW_STANDIN_ART "demo-pet.png"
#endif

// POSIX leaves this declaration to the program; it hands the current environment to ffmpeg.
extern char** environ;

namespace standin {
namespace {

namespace fs = std::filesystem;

// The poll counts are lengths of phases, not clock times: a task moves on when it is asked about.
struct Script {
  int queued_polls = 1;
  int running_polls = 1;
  std::string asset = "video";  // video, strip, zip
  std::string screen = "green";
  long long cost = 10;
  std::optional<std::string> fail;  // the task ends failed with this message
};

// Members that are absent leave `s` untouched, which lets one function both edit the defaults and
// lay a key's script over them.
void read_script(const Json& j, Script& s) {
  if (j.contains("queuedPolls")) s.queued_polls = j["queuedPolls"].get<int>();
  if (j.contains("runningPolls")) s.running_polls = j["runningPolls"].get<int>();
  if (j.contains("asset")) s.asset = j["asset"].get<std::string>();
  if (j.contains("screen")) s.screen = j["screen"].get<std::string>();
  if (j.contains("cost")) s.cost = j["cost"].get<long long>();
  // An explicit null clears an inherited failure, so one key can succeed while the defaults fail.
  if (j.contains("fail")) s.fail = j["fail"].is_null() ? std::nullopt : std::optional(j["fail"].get<std::string>());
}

// The script is a copy taken at the start, so later scripting does not change a task that already
// exists.
struct Task {
  std::string id, user_id, pet_id, clip_key, mode;
  Script script;
  int polls = 0;
};

struct Generation {
  // Guards the defaults, the per-key scripts and the tasks. Rendering has its own mutex, so a slow
  // ffmpeg run does not hold up starts and polls.
  std::mutex mutex;
  Script defaults;
  // Kept as raw JSON and not as Script, so that members a key leaves out still follow the defaults
  // in force when a task starts.
  std::map<std::string, Json> per_key;
  std::map<std::string, Task> tasks;
  fs::path media_dir;
  std::mutex render_mutex;  // one ffmpeg render at a time

  // Rendered media is only for this run.
  ~Generation() {
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ec;
    if (!media_dir.empty()) fs::remove_all(media_dir, ec);
  }

  // With a default cost of 10 and {"fail":"x"} for the key, the result costs 10 and fails with
  // "x". The caller holds `mutex`.
  Script script_for(const std::string& key) {
    Script s = defaults;
    if (auto it = per_key.find(key); it != per_key.end()) read_script(it->second, s);
    return s;
  }
};

std::string new_uuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // These two lines set the version 4 and variant bits of a random UUID: 0xff becomes 0x4f in byte
  // 6 and 0xbf in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    // The media route's pattern expects exactly that length.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

std::string bearer(const httplib::Request& req) {
  auto value = req.get_header_value("Authorization");
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

void answer(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Blocks until ffmpeg ends. No shell is involved, so paths and filter expressions need no quoting.
bool run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, so they are taken after the insert above; growing
  // the vector later would leave them dangling.
  for (auto& a : args) argv.push_back(a.data());
  // The argument array must end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A nonzero result means the process could not be started, for example because ffmpeg is not on
  // the PATH.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // Being ended by a signal counts as failure too, not just a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Any name other than "blue" gives green.
const char* screen_hex(const std::string& screen) { return screen == "blue" ? "0x1f3fd8" : "0x00b140"; }

// The demo pet bobbing over a screen colour (or over nothing, for frames).
std::string motion_graph(const std::string& background) {
  // The art input loops without end, so `shortest=1` is what ends the video with the colour
  // source. x runs from 44 to 84 and y from 190 to 200, which keeps art 192 pixels wide and high
  // inside the 320x480 frame.
  return "[0][1]overlay=x='64+20*sin(t*4)':y='200-10*abs(sin(t*6))':shortest=1" + background;
}

// What a generated asset shows: the requesting pet as it looks, or for a pet
// this stand-in does not know the generic demo art.
std::string art_name(const std::string& pet_id) { return demo_pet_look(pet_id) ? pet_id : "any"; }

// Call this with `render_mutex` held, as the media route does, because the existence test and the
// rename below are separate steps. Known pets get a drawing that is cached per pet.
std::optional<fs::path> art_for(Generation& g, const std::string& pet_id) {
  const auto look = demo_pet_look(pet_id);
  if (!look) return fs::path(QUILLOW_STANDIN_ART);
  const auto out = g.media_dir / ("art-" + pet_id + ".png");
  if (fs::exists(out)) return out;
  constexpr int kSize = 192;  // the size of the generic art the motion below is laid out for
  const auto tmp = g.media_dir / ("." + new_uuid() + ".png");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // rename. A file under its final name is therefore never half written.
  std::ofstream(tmp, std::ios::binary) << encode_png(draw_pet_frame(*look, "sit_idle", 0, 1, kSize), kSize, kSize);
  fs::rename(tmp, out);
  return out;
}

// The file name holds the pet's art and the screen name, so a repeated request reuses the first
// render. The clip has 1.5 s at 12 frames per second, 18 frames.
std::optional<fs::path> render_video(Generation& g, const std::string& screen, const std::string& pet_id) {
  const auto out = g.media_dir / ("demo-" + art_name(pet_id) + "-" + screen + ".mp4");
  if (fs::exists(out)) return out;
  const auto art = art_for(g, pet_id);
  const auto tmp = g.media_dir / ("." + new_uuid() + ".mp4");
  if (!art ||
      !run_ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + screen_hex(screen) + ":s=320x480:d=1.5:r=12", "-loop",
                   "1", "-i", art->string(), "-filter_complex", motion_graph(",format=yuv420p"), "-c:v", "libx264",
                   "-preset", "ultrafast", "-t", "1.5", "-movflags", "+faststart", tmp.string()})) {
    // Nothing exists under the final name after a failure, so the next request tries again.
    return std::nullopt;
  }
  fs::rename(tmp, out);
  return out;
}

// Eight 256x256 frames, one second at 8 per second, are tiled 4x2 into a 1024x512 image.
// `task_dto` announces this same layout, so change the two together.
std::optional<fs::path> render_strip(Generation& g, const std::string& screen, const std::string& pet_id) {
  const auto out = g.media_dir / ("strip-" + art_name(pet_id) + "-" + screen + ".png");
  if (fs::exists(out)) return out;
  const auto art = art_for(g, pet_id);
  const auto tmp = g.media_dir / ("." + new_uuid() + ".png");
  if (!art || !run_ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + screen_hex(screen) + ":s=256x256:d=1:r=8",
                           "-loop", "1", "-i", art->string(), "-filter_complex",
                           "[0][1]overlay=x='32+12*sin(t*6)':y='48-8*abs(sin(t*6))':shortest=1,tile=4x2", "-frames:v",
                           "1", tmp.string()})) {
    return std::nullopt;
  }
  fs::rename(tmp, out);
  return out;
}

// A playable ZIP of the pet's own frames (nine for hide-and-seek).
std::optional<fs::path> render_zip(Generation& g, const std::string& pet_id, const std::string& key) {
  // The key comes from the request: only its plain characters name the file.
  std::string safe;
  // A key such as "a/b" becomes "a-b", which keeps path separators out of the file name.
  for (char c : key) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '-';
  // The hash is taken from the raw key, so "a/b" and "a-b" get different names although their
  // plain forms are equal.
  const auto out = g.media_dir / ("clip-" + art_name(pet_id) + "-" + safe + "-" +
                                  std::to_string(std::hash<std::string>{}(key)) + ".zip");
  if (fs::exists(out)) return out;
  constexpr PetLook kGeneric{false, 0xE89A50, 0xD8A048};  // the orange cat of the generic art
  const auto tmp = g.media_dir / ("." + new_uuid() + ".zip");
  // The archive is built in this process, so the ZIP path does not need ffmpeg.
  std::ofstream(tmp, std::ios::binary) << playable_zip(demo_pet_look(pet_id).value_or(kGeneric), key);
  fs::rename(tmp, out);
  return out;
}

// With the defaults of 1 and 1, a new task is queued, the first poll still says queued, the second
// running and the third completed or failed. With both counts at 0 the first poll already ends it.
std::string status_of(const Task& t) {
  if (t.polls <= t.script.queued_polls) return "queued";
  if (t.polls <= t.script.queued_polls + t.script.running_polls) return "running";
  return t.script.fail ? "failed" : "completed";
}

OrderedJson task_dto(const Task& t, const std::string& base) {
  OrderedJson dto;
  dto["taskId"] = t.id;
  const auto status = status_of(t);
  dto["status"] = status;
  dto["kind"] = "action";
  // The dereference holds because `status_of` says "failed" just when `fail` is set.
  if (status == "failed") dto["error"] = OrderedJson{{"message", *t.script.fail}};
  if (status == "completed") {
    OrderedJson asset;
    if (t.script.asset == "strip") {
      asset["url"] = base + "/media/" + t.id + ".png";
      asset["mimeType"] = "image/png";
      // Four columns by two rows at 8 frames per second is the layout `render_strip` draws.
      asset["processingMetadata"] = {{"frameLayout", {{"columns", 4}, {"rows", 2}, {"frameCount", 8}, {"fps", 8}}},
                                     {"screenColor", t.script.screen}};
    } else if (t.script.asset == "zip") {
      asset["url"] = base + "/media/" + t.id + ".zip";
      asset["mimeType"] = "application/zip";
    } else {
      // Any asset name other than "strip" or "zip" ends up here as a video. The extension matters,
      // because the media route picks its renderer by it.
      asset["url"] = base + "/media/" + t.id + ".mp4";
      asset["mimeType"] = "video/mp4";
      asset["processingMetadata"] = {{"screenColor", t.script.screen}};
    }
    dto["output"] = {{"assets", OrderedJson::array({asset})}};
  }
  return dto;
}

std::string base_of(const httplib::Request& req, const std::string& scheme) {
  return scheme + "://" + req.get_header_value("Host");
}

}  // namespace

void add_generation_routes(httplib::Server& server, State& state, const Wrap& wrap, const std::string& scheme) {
  static Generation g;  // shared by both listeners
  {
    // The first registration creates the media directory; later ones find the path set and share
    // it.
    std::lock_guard lock(g.mutex);
    if (g.media_dir.empty()) {
      g.media_dir = fs::temp_directory_path() / ("quillow-standin-media-" + new_uuid());
      fs::create_directories(g.media_dir);
    }
  }

  // A start: checks the bearer, the admin-only flags and the credits.
  auto start = [&state](const httplib::Request& req, httplib::Response& res, const std::string& scheme, bool catalog) {
    // The checks run in the order sign-in, body, role, credits, so a request refused by an earlier
    // one costs nothing.
    const User* user = state.user_by_token(bearer(req));
    if (!user) return answer(res, 401, OrderedJson{{"message", "Unauthorized"}});
    Json body;
    try {
      body = Json::parse(req.body);
    } catch (...) {
      return answer(res, 400, OrderedJson{{"message", "Invalid JSON body"}});
    }
    // A missing member defaults to null and fails `is_string()`. `value` throws on anything but an
    // object, hence the order.
    if (!body.is_object() || !body.value("petId", Json()).is_string() || !body.value("clipKey", Json()).is_string()) {
      return answer(res, 400, OrderedJson{{"message", "petId and clipKey are required"}});
    }
    const std::string mode = body.value("generationMode", std::string("real"));
    const bool force_new = body.value("forceNew", false);
    // `role` is optional, and a user without one compares unequal to "admin" and is refused.
    if ((mode == "mock" || force_new) && user->role != std::optional<std::string>("admin")) {
      return answer(res, 403, OrderedJson{{"message", "Admin sign-in required."}});
    }
    Task task;
    {
      // One lock covers the charge and the new task. A scripting reset takes the same lock, so it
      // cannot fall between the two and clear the balances but miss the task.
      std::lock_guard lock(g.mutex);
      task.script = g.script_for(body["clipKey"]);
      long long left = 0;
      // On refusal `left` supplies the balance for the 402 answer, and no task is created.
      if (!state.charge(user->id, task.script.cost, left)) {
        return answer(res, 402, OrderedJson{{"balance", left}, {"requiredCredits", task.script.cost}});
      }
      task.id = new_uuid();
      task.user_id = user->id;
      task.pet_id = body["petId"];
      task.clip_key = body["clipKey"];
      task.mode = mode;
      // The map keeps its own copy; the local one builds the reply after the lock is released.
      g.tasks[task.id] = task;
    }
    const auto base = base_of(req, scheme);
    // The two start routes differ just in the shape of the reply: the catalog gets the same object
    // a poll returns, the other a flat job record.
    if (catalog) return answer(res, 200, OrderedJson{{"data", task_dto(task, base)}});
    OrderedJson job;
    job["taskId"] = task.id;
    job["petId"] = task.pet_id;
    job["clipKey"] = task.clip_key;
    job["status"] = "queued";
    job["videoUrl"] = nullptr;
    job["rawVideoUrl"] = nullptr;
    job["errorMessage"] = nullptr;
    job["createdAt"] = "2026-01-01T00:00:00Z";
    job["updatedAt"] = "2026-01-01T00:00:00Z";
    job["metrics"] = nullptr;
    answer(res, 200, OrderedJson{{"data", job}});
  };
  // `start` and `scheme` are captured by value because the handler outlives this function's
  // locals.
  server.Post("/api/desktop/action-gen", wrap([start, scheme](const httplib::Request& req, httplib::Response& res) {
                start(req, res, scheme, false);
              }));
  server.Post(
      "/api/desktop/catalog-actions/start",
      wrap([start, scheme](const httplib::Request& req, httplib::Response& res) { start(req, res, scheme, true); }));

  // Each poll moves every named task of the caller one step on.
  auto poll = [&state, scheme](const httplib::Request& req, httplib::Response& res) {
    const User* user = state.user_by_token(bearer(req));
    if (!user) return answer(res, 401, OrderedJson{{"message", "Unauthorized"}});
    Json body;
    try {
      body = Json::parse(req.body);
    } catch (...) {
      return answer(res, 400, OrderedJson{{"message", "Invalid JSON body"}});
    }
    OrderedJson tasks = OrderedJson::array(), errors = OrderedJson::array();
    std::lock_guard lock(g.mutex);
    for (const auto& id : body.value("taskIds", Json::array())) {
      // An id that is not a string, is unknown or belongs to another user becomes an entry in
      // `errors`, and the remaining ids are still handled. The request as a whole answers 200.
      auto it = id.is_string() ? g.tasks.find(id.get<std::string>()) : g.tasks.end();
      if (it == g.tasks.end() || it->second.user_id != user->id) {
        errors.push_back(
            OrderedJson{{"taskId", id.is_string() ? id.get<std::string>() : ""}, {"message", "Task not found"}});
        continue;
      }
      // The count goes up before the status is worked out, so the reply already shows the new
      // step. An id named twice in one request moves two steps.
      ++it->second.polls;
      tasks.push_back(task_dto(it->second, base_of(req, scheme)));
    }
    answer(res, 200, OrderedJson{{"data", {{"tasks", tasks}, {"errors", errors}}}});
  };
  // Both poll routes advance the same counter, so a task can be polled through either.
  server.Post("/api/desktop/task-poll", wrap(poll));
  server.Post("/api/desktop/catalog-actions/poll", wrap(poll));

  // The media of a completed task.
  server.Get(
      R"(/media/([0-9a-f-]{36})\.(mp4|png|zip))", wrap([](const httplib::Request& req, httplib::Response& res) {
        // A copy is taken so that the state lock is free again before the render, which can take
        // long.
        Task task;
        {
          std::lock_guard lock(g.mutex);
          auto it = g.tasks.find(req.matches[1]);
          if (it == g.tasks.end()) return answer(res, 404, OrderedJson{{"message", "Not found"}});
          task = it->second;
        }
        std::optional<fs::path> file;
        const std::string ext = req.matches[2];
        {
          // A second request for the same file waits here and then finds the finished one in the
          // directory.
          std::lock_guard render(g.render_mutex);
          // The extension in the address picks the renderer; the screen, pet and key come from the
          // task.
          if (ext == "mp4") file = render_video(g, task.script.screen, task.pet_id);
          else if (ext == "png") file = render_strip(g, task.script.screen, task.pet_id);
          else file = render_zip(g, task.pet_id, task.clip_key);
        }
        if (!file) return answer(res, 500, OrderedJson{{"message", "render failed"}});
        std::ifstream in(*file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        res.set_content(bytes.str(), ext == "mp4" ? "video/mp4" : ext == "png" ? "image/png" : "application/zip");
      }));

  // Scripting.
  server.Post("/__standin/generation", [&state](const httplib::Request& req, httplib::Response& res) {
    try {
      auto j = Json::parse(req.body);
      std::lock_guard lock(g.mutex);
      // A reset comes first: the rest of the same request scripts the fresh state.
      if (j.value("reset", false)) {
        // Tasks go along with the scripts, so ids from before the reset are unknown to polls and
        // media requests.
        g.defaults = Script{};
        g.per_key.clear();
        g.tasks.clear();
        state.reset_balances();
      }
      // Without a reset, members not named here keep the values of earlier scripting requests.
      read_script(j, g.defaults);
      if (j.contains("keys")) {
        // A key's script is replaced as a whole: after {"cost":5}, sending {"asset":"zip"} for the
        // same key brings its cost back to the default.
        for (const auto& [key, value] : j["keys"].items()) g.per_key[key] = value;
      }
      if (j.contains("balances")) {
        for (const auto& [user, value] : j["balances"].items()) state.set_balance(user, value.get<long long>());
      }
      res.set_content(R"({"ok":true})", "application/json");
    } catch (const std::exception& e) {
      // Malformed JSON and members of the wrong type land here, and the exception text tells the
      // test author what was wrong.
      answer(res, 400, OrderedJson{{"message", e.what()}});
    }
  });
  server.Get("/__standin/generation/tasks", [&state](const httplib::Request&, httplib::Response& res) {
    // Listing does not count as a poll, so a test can look at the statuses without moving the
    // tasks on. Tasks come in the order of their random ids, not of their creation.
    std::lock_guard lock(g.mutex);
    OrderedJson list = OrderedJson::array();
    for (const auto& [id, t] : g.tasks) {
      list.push_back({{"taskId", id},
                      {"userId", t.user_id},
                      {"petId", t.pet_id},
                      {"clipKey", t.clip_key},
                      {"mode", t.mode},
                      {"polls", t.polls},
                      {"status", status_of(t)}});
    }
    OrderedJson balances = OrderedJson::object();
    for (const auto& [user, credits] : state.balances()) balances[user] = credits;
    res.set_content(OrderedJson{{"tasks", list}, {"balances", balances}}.dump(), "application/json");
  });
}

}  // namespace standin
