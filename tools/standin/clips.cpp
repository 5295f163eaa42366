/*
 * Serves a pet's action board, the three-step upload of action packages and the media both link
 * to, all from memory. An upload goes through prepare, which hands out an id and an address, then
 * a PUT to that address, then finalize, after which the package can be downloaded. Deletions and
 * uploads live in one static state behind one mutex, so servers registered in the same process see
 * the same data. A listing route shows tests what arrived.
 */
#include "clips.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace standin {

namespace {

using nlohmann::ordered_json;

// The board shows these keys in this order for whatever pet is asked for. Operations on other keys
// are logged but have no row to change.
constexpr const char* kBoardKeys[] = {"tease", "sit_idle", "look_around"};

// A few bytes that read as an MP4 header.
const std::string& demo_video() {
  // The explicit length 4 is needed because the literal starts with a zero byte, where a plain C
  // string would end. The result is 4 + 8 + 4096 = 4108 bytes.
  static const std::string bytes = std::string("\0\0\0\x18", 4) + "ftypmp42" + std::string(4096, '\x11');
  return bytes;
}

// `put` is set when the bytes arrive and `finalized` after that, so a finalized upload has had its
// PUT.
struct Upload {
  std::string pet_id, clip_key, content_type, body;
  bool put = false, finalized = false;
};

// Board state per pet and what the uploads brought, behind one lock.
struct ClipState {
  // Hold this for `deleted`, `uploads` and `ops`: the handlers can run on several server threads
  // at once.
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> deleted;  // pet -> keys deleted at the service
  std::map<std::string, Upload> uploads;                 // upload id -> upload
  ordered_json ops = ordered_json::array();
  std::atomic<unsigned> next_id{1};
};

// Handlers write `return answer(...)` to send a reply and leave in one statement, which works
// because both return void.
void answer(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// `rfind` with position 0 is a prefix test: "Bearer abc" gives "abc", while a missing header or
// another scheme gives an empty string.
std::string bearer(const httplib::Request& req) {
  auto value = req.get_header_value("Authorization");
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

// Links are built from the Host header, so they lead back to the address and port the client used.
std::string origin(const std::string& scheme, const httplib::Request& req) {
  return scheme + "://" + req.get_header_value("Host");
}

// With exceptions off, malformed JSON becomes a discarded value for which `is_object()` is false.
// Handlers therefore test that before they touch a member.
ordered_json parse_body(const httplib::Request& req) { return ordered_json::parse(req.body, nullptr, false); }

}  // namespace

// `state` is captured by reference and must outlive the server. `scheme` is copied into the
// handlers, since they run long after this call has returned.
void add_clip_routes(httplib::Server& server, State& state, const Wrap& wrap, const std::string& scheme) {
  static ClipState clips;

  server.Get(R"(/api/desktop/pet-actions/([^/]+))",
             wrap([&state, scheme](const httplib::Request& req, httplib::Response& res) {
               if (!state.user_by_token(bearer(req))) return answer(res, 401, {{"message", "Unauthorized"}});
               const std::string pet = req.matches[1];
               ordered_json rows = ordered_json::array();
               std::lock_guard lock(clips.mutex);
               for (const char* key : kBoardKeys) {
                 // `operator[]` adds an empty set for a pet not seen before, so even this read
                 // needs the lock.
                 const bool gone = clips.deleted[pet].contains(key);
                 const std::string video = origin(scheme, req) + "/media/pet-actions/" + pet + "/" + key + ".mp4";
                 // A deleted key keeps its row: the status changes, the video address becomes null
                 // and `canDelete` turns false. The board thus has the same number of rows before
                 // and after.
                 rows.push_back({{"clipKey", key},
                                 {"status", gone ? "deleted" : "ready"},
                                 {"canRegenerate", true},
                                 {"canDelete", !gone},
                                 {"mp4Url", gone ? ordered_json(nullptr) : ordered_json(video)},
                                 {"mp4FileName", std::string(key) + ".mp4"},
                                 {"webmUrl", nullptr},
                                 {"webmFileName", nullptr},
                                 {"rawUrl", nullptr},
                                 {"rawFileName", nullptr}});
               }
               answer(res, 200, {{"data", {{"rows", rows}}}});
             }));

  server.Post(
      R"(/api/desktop/pet-actions/([^/]+))", wrap([&state](const httplib::Request& req, httplib::Response& res) {
        if (!state.user_by_token(bearer(req))) return answer(res, 401, {{"message", "Unauthorized"}});
        auto body = parse_body(req);
        if (!body.is_object() || !body.contains("clipKey") || !body.contains("op")) {
          return answer(res, 400, {{"message", "clipKey and op are required"}});
        }
        std::lock_guard lock(clips.mutex);
        // The operation is logged before it is interpreted, so one with no effect here still shows
        // up in the listing and is answered with ok.
        clips.ops.push_back({{"petId", std::string(req.matches[1])}, {"clipKey", body["clipKey"]}, {"op", body["op"]}});
        // Deletion is the one operation that changes the board, and it needs a string key because
        // the set holds strings.
        if (body["op"] == "delete" && body["clipKey"].is_string()) {
          clips.deleted[req.matches[1]].insert(body["clipKey"].get<std::string>());
        }
        answer(res, 200, {{"data", {{"ok", true}}}});
      }));

  server.Post(
      "/api/desktop/action-zip", wrap([&state, scheme](const httplib::Request& req, httplib::Response& res) {
        if (!state.user_by_token(bearer(req))) return answer(res, 401, {{"message", "Unauthorized"}});
        auto body = parse_body(req);
        // `operator[]` on this mutable object inserts null for a missing member, so absent and
        // wrongly typed fields fail the same `is_string()` test. The object test has to come
        // first, because indexing an array or a string by name throws.
        if (!body.is_object() || !body["clipKey"].is_string() || !body["petId"].is_string()) {
          return answer(res, 400, {{"message", "clipKey and petId are required"}});
        }
        std::lock_guard lock(clips.mutex);
        if (body["step"] == "prepare") {
          // Ids count up from "up-1" across all pets and servers in the process.
          const auto id = "up-" + std::to_string(clips.next_id++);
          // The values follow the member order of Upload; content type and body stay empty until
          // the PUT.
          clips.uploads[id] = {body["petId"], body["clipKey"], "", "", false, false};
          return answer(res, 200,
                        {{"data",
                          {{"uploadId", id},
                           {"uploadUrl", origin(scheme, req) + "/__standin/upload/" + id + "?X-Signature=secret"},
                           {"contentType", "application/zip"}}}});
        }
        // Finalize depends on an earlier PUT: an unknown id and an id without bytes both get 409.
        // Repeating it gives the same address again.
        if (body["step"] == "finalize" && body["uploadId"].is_string()) {
          auto it = clips.uploads.find(body["uploadId"].get<std::string>());
          if (it == clips.uploads.end() || !it->second.put)
            return answer(res, 409, {{"message", "Nothing was uploaded"}});
          it->second.finalized = true;
          return answer(res, 200,
                        {{"data", {{"playableZipUrl", origin(scheme, req) + "/media/uploads/" + it->first + ".zip"}}}});
        }
        answer(res, 400, {{"message", "Unknown step"}});
      }));

  // The upload target is a presigned address: no bearer, the body kept.
  server.Put(R"(/__standin/upload/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    // This handler finds the upload by the id in the path; the query string is not part of what
    // the route matches. An id that prepare did not hand out gets 404.
    std::lock_guard lock(clips.mutex);
    auto it = clips.uploads.find(req.matches[1]);
    if (it == clips.uploads.end()) return answer(res, 404, {{"message", "Unknown upload"}});
    // A repeated PUT replaces the earlier bytes and content type.
    it->second.body = req.body;
    // The type is kept as sent, so a test can compare it with the one prepare announced.
    it->second.content_type = req.get_header_value("Content-Type");
    it->second.put = true;
    res.status = 200;
  });

  server.Get(R"(/media/uploads/([^/]+)\.zip)", wrap([](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(clips.mutex);
               // Until finalize has run, the answer is the same 404 as for an unknown id.
               // Afterwards the stored bytes go out unchanged.
               auto it = clips.uploads.find(req.matches[1]);
               if (it == clips.uploads.end() || !it->second.finalized)
                 return answer(res, 404, {{"message", "Not found"}});
               res.set_content(it->second.body, "application/zip");
             }));

  // The same bytes answer for any pet and key that fit the pattern; the board state is not
  // consulted.
  server.Get(R"(/media/pet-actions/([^/]+)/([a-z0-9_]+)\.mp4)",
             wrap([](const httplib::Request&, httplib::Response& res) { res.set_content(demo_video(), "video/mp4"); }));

  // What arrived: operations and uploads (sizes and content types).
  server.Get("/__standin/clips", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(clips.mutex);
    ordered_json uploads = ordered_json::array();
    // The map sorts ids as text, so "up-10" is listed before "up-2".
    for (const auto& [id, u] : clips.uploads) {
      uploads.push_back({{"uploadId", id},
                         {"petId", u.pet_id},
                         {"clipKey", u.clip_key},
                         {"contentType", u.content_type},
                         {"bytes", u.body.size()},
                         {"put", u.put},
                         {"finalized", u.finalized}});
    }
    answer(res, 200, {{"ops", clips.ops}, {"uploads", uploads}});
  });
}

}  // namespace standin
