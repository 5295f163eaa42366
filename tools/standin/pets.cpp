// The stand-in's pet endpoints: demo pets, their catalogs, avatars and clips.
#include "pets.h"

#include "pet_art.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace standin {

namespace {

// Serves a fixed table of demo pets as JSON, along with the avatars and clips that the JSON links
// to. pet_json() builds links on the address the request used, and the two asset routes take the
// pet id and action key back out of those links. Pictures are rendered on first request and kept
// in one ArtCache shared by the servers. The pet packs and assets are open, while private pets and
// catalog actions need a bearer token that State knows.
struct DemoPet {
  std::string id, name, species, breed, sex, pack;  // pack: "free", "premium" or "" (private)
  std::string owner;                                // user id of a private pet
  PetLook look;
  std::int64_t created_at_ms;
};

const std::vector<DemoPet>& demo_pets() {
  // clang-format off
  static const std::vector<DemoPet> pets = {
      {"3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b01", "Mochi", "cat", "british-shorthair", "female", "free", "",
       {false, 0xB8C4D0, 0x7A8794}, 1735000000000},
      {"3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b02", "Biscuit", "dog", "golden-retriever", "male", "free", "",
       {true, 0xE0B060, 0x9A6A2A}, 1734000000000},
      {"3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b03", "Pepper", "cat", "tabby", "male", "premium", "",
       {false, 0xE08A3C, 0x8A4A1C}, 1733000000000},
      {"3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b04", "Juniper", "dog", "border-collie", "female", "premium", "",
       {true, 0x404048, 0xF0F0F0}, 1732000000000},
      {"3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b05", "Clover", "cat", "", "female", "", "user-ada",
       {false, 0xF4F0E8, 0xE8A0B0}, 1736000000000},
  };
  // clang-format on
  return pets;
}

// Both the action list in pet_json() and the check in the clip route use these keys, so a key
// added here is advertised and served together.
const std::vector<std::string>& builtin_keys() {
  static const std::vector<std::string> keys = {"sit_idle",    "sleep_loop", "typing",       "hide_seek",   "lick_paw",
                                                "look_around", "scratch",    "happy_squint", "tongue_boop", "tease"};
  return keys;
}

// Returns null for an unknown id. The pointer leads into the static table, so it stays valid for
// the whole run.
const DemoPet* find_pet(const std::string& id) {
  for (const auto& pet : demo_pets()) {
    if (pet.id == id) return &pet;
  }
  return nullptr;
}

// Absolute URLs point back at the address the request came in on.
std::string origin_of(const std::string& scheme, const httplib::Request& req) {
  // The Host header includes a port that is not the default, so the links also work when the
  // system chose the port.
  return scheme + "://" + req.get_header_value("Host");
}

OrderedJson pet_json(const DemoPet& pet, const std::string& origin) {
  OrderedJson actions = OrderedJson::array();
  for (const auto& key : builtin_keys()) {
    // The path has to match the clip route's pattern below, which allows lower-case letters,
    // digits and underscores in a key.
    actions.push_back({{"actionKey", key},
                       {"rawVideoUrl", ""},
                       {"playableZipUrl", origin + "/assets/playable/" + pet.id + "/" + key + ".zip"}});
  }
  OrderedJson out;
  out["id"] = pet.id;
  out["displayName"] = pet.name;
  out["species"] = pet.species;
  // An unknown breed is sent as null and not as an empty string, as happens for Clover.
  out["breed"] = pet.breed.empty() ? OrderedJson() : OrderedJson(pet.breed);
  out["sex"] = pet.sex;
  out["avatarUrl"] = origin + "/assets/avatars/" + pet.id + ".png";
  out["createdAtMs"] = pet.created_at_ms;
  out["screenColor"] = "green";
  out["actions"] = actions;
  out["poses"] = OrderedJson::array();
  // An empty pack name is what marks a pet as private; the source field follows the same test.
  out["isPrivate"] = pet.pack.empty();
  out["source"] = pet.pack.empty() ? "private" : "public";
  return out;
}

// Any species other than "dog" gets the cat's actions. These keys are not among the built-in ones,
// so the clip route does not serve them.
OrderedJson catalog_actions(const std::string& species) {
  OrderedJson list = OrderedJson::array();
  const std::vector<std::tuple<std::string, std::string, std::string, int>> defs =
      species == "dog"
          ? std::vector<std::tuple<std::string, std::string, std::string, int>>{{"fetch_ball", "Fetch the ball", "捡球",
                                                                                 20},
                                                                                {"roll_over", "Roll over", "打滚", 15}}
          : std::vector<std::tuple<std::string, std::string, std::string, int>>{
                {"chase_tail", "Chase its tail", "追尾巴", 20}, {"wave_paw", "Wave a paw", "挥爪", 15}};
  for (const auto& [key, en, zh, credits] : defs) {
    list.push_back({{"key", key},
                    {"credits", credits},
                    {"labels", {{"zh", zh}, {"en", en}}},
                    {"generation", {{"mode", "image-to-video"}, {"firstFramePose", "front"}, {"durationSec", 5}}},
                    {"latestTask", nullptr}});
  }
  return list;
}

void json_answer(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Drawn once per pet and key, then served from memory.
class ArtCache {
 public:
  // Frame 0 of 1 puts the movement at its start and leaves the eyes open, which gives a still
  // portrait.
  std::string avatar(const DemoPet& pet) {
    return get("avatar:" + pet.id,
               [&] { return encode_png(draw_pet_frame(pet.look, "sit_idle", 0, 1, 256), 256, 256); });
  }
  std::string zip(const DemoPet& pet, const std::string& key) {
    return get("zip:" + pet.id + ":" + key, [&] { return playable_zip(pet.look, key); });
  }

 private:
  // Calls make only when the key is new. The lock is held while drawing, so two requests for the
  // same picture do not draw it twice, but requests for other pictures wait too. If make throws,
  // nothing is stored and the next request tries again.
  template <class F>
  std::string get(const std::string& key, F make) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) it = items_.emplace(key, make()).first;
    // The copy for the caller is made while the lock is still held.
    return it->second;
  }
  std::mutex mutex_;
  // Keys start with "avatar:" or "zip:", so the two kinds cannot collide for the same pet.
  std::map<std::string, std::string> items_;
};

// A missing header or another scheme gives an empty token, which the routes pass on to
// user_by_token() like any other.
std::string bearer_of(const httplib::Request& req) {
  auto value = req.get_header_value("Authorization");
  if (value.rfind("Bearer ", 0) != 0) return {};
  return value.substr(7);
}

}  // namespace

// Hands out a copy of the look alone, so callers need not know the DemoPet type, which is private
// to this file.
std::optional<PetLook> demo_pet_look(const std::string& pet_id) {
  if (const DemoPet* pet = find_pet(pet_id)) return pet->look;
  return std::nullopt;
}

void add_pet_routes(httplib::Server& server, State& state, const Wrap& wrap, const std::string& scheme) {
  // Static because this function runs once for each server: both then share the cache, and the
  // handlers can use it without capturing it.
  static ArtCache art;
  // Registers one route per pack. The name is copied into the handler, since the loop variable is
  // gone by the time a request arrives.
  for (const std::string pack : {"free", "premium"}) {
    server.Get("/assets/pet-packs/" + pack + "-2.1.18.json",
               wrap([pack, scheme](const httplib::Request& req, httplib::Response& res) {
                 OrderedJson pets = OrderedJson::array();
                 for (const auto& pet : demo_pets()) {
                   // Private pets have an empty pack, so they match neither name and do not show
                   // up here.
                   if (pet.pack == pack) pets.push_back(pet_json(pet, origin_of(scheme, req)));
                 }
                 json_answer(res, 200, OrderedJson{{"pets", pets}});
               }));
  }

  server.Get("/api/desktop/private-pets", wrap([&state, scheme](const httplib::Request& req, httplib::Response& res) {
               const User* user = state.user_by_token(bearer_of(req));
               if (!user) return json_answer(res, 401, OrderedJson{{"message", "Unauthorized"}});
               OrderedJson pets = OrderedJson::array();
               for (const auto& pet : demo_pets()) {
                 // Needs both an empty pack and a matching owner: Clover is listed for user-ada,
                 // and other users get an empty list with status 200.
                 if (pet.pack.empty() && pet.owner == user->id) pets.push_back(pet_json(pet, origin_of(scheme, req)));
               }
               json_answer(res, 200, OrderedJson{{"pets", pets}});
             }));

  server.Get(
      "/api/desktop/catalog-actions", wrap([&state](const httplib::Request& req, httplib::Response& res) {
        // The token is checked before the parameters, so a caller without a session gets 401 even
        // for an unknown pet.
        if (!state.user_by_token(bearer_of(req)))
          return json_answer(res, 401, OrderedJson{{"message", "Unauthorized"}});
        // Without a petId the answer holds the lists of both species under data.species; with one
        // it holds a single list under data.actions.
        if (!req.has_param("petId")) {
          json_answer(
              res, 200,
              OrderedJson{{"data", {{"species", {{"cat", catalog_actions("cat")}, {"dog", catalog_actions("dog")}}}}}});
          return;
        }
        const DemoPet* pet = find_pet(req.get_param_value("petId"));
        if (!pet) return json_answer(res, 404, OrderedJson{{"message", "Unknown pet"}});
        json_answer(res, 200, OrderedJson{{"data", {{"actions", catalog_actions(pet->species)}}}});
      }));

  // The pattern only checks the shape of the id; an id of the right shape that is not in the table
  // still gets a 404 from the lookup.
  server.Get(R"(/assets/avatars/([0-9a-f-]{36})\.png)", wrap([](const httplib::Request& req, httplib::Response& res) {
               const DemoPet* pet = find_pet(req.matches[1]);
               if (!pet) return json_answer(res, 404, OrderedJson{{"message", "Not found"}});
               res.set_content(art.avatar(*pet), "image/png");
             }));

  server.Get(R"(/assets/playable/([0-9a-f-]{36})/([a-z][a-z0-9_]{0,63})\.zip)",
             wrap([](const httplib::Request& req, httplib::Response& res) {
               const DemoPet* pet = find_pet(req.matches[1]);
               const std::string key = req.matches[2];
               const auto& keys = builtin_keys();
               // Pet and key are checked before the cache is asked, so the cache is limited to the
               // known combinations: 5 pets with 10 keys make at most 50 clips.
               if (!pet || std::find(keys.begin(), keys.end(), key) == keys.end()) {
                 return json_answer(res, 404, OrderedJson{{"message", "Not found"}});
               }
               res.set_content(art.zip(*pet, key), "application/zip");
             }));
}

}  // namespace standin
