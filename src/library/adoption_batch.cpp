/*
 * Reads, writes and creates the record that tracks which basic actions a newly adopted pet still
 * has to learn. Records are kept as JSON text in the app state, under a key made from the pet id.
 * Creation looks for a stored record first, then picks the basics that cannot be played yet but
 * have a source to learn from, and stores the result on the caller's connection. The two functions
 * taking an App check the pet id and obtain the connection themselves.
 */
#include <library/adoption.h>

#include <core/crypto.h>
#include <store/app_state.h>
#include <store/pet_action_fields.h>
#include <store/pet_actions.h>

#include <core/json_fields.h>
#include <core/json_strict.h>
#include <core/text.h>
#include <net/answer_json.h>

#include <array>

namespace quillow::library {

namespace {

using Error = std::unexpected<std::string>;

// The position matters as well as the name: the reader below asks for fields by index 0 to 6, and
// a record in array form is read in this order.
constexpr std::array<const char*, 7> kBatchFields = {"batchId",     "petId",  "clipKeys",   "currentClipKey",
                                                     "itemResults", "status", "createdAtMs"};
// Teaching order of the basics.
constexpr std::array<std::string_view, 10> kBasicsOrder = {"sit_idle",    "sleep_loop",  "typing",  "hide_seek",
                                                           "lick_paw",    "look_around", "scratch", "happy_squint",
                                                           "tongue_boop", "tease"};

bool is_item_result(std::string_view v) {
  return v == "pending" || v == "done" || v == "failed" || v == "skippedNoVideo";
}
bool is_batch_status(std::string_view v) { return v == "active" || v == "complete" || v == "failed"; }

std::string batch_key(std::string_view pet_id) { return std::string(kBasicsBatchKeyPrefix) + std::string(pet_id); }

}  // namespace

// Takes an object with named fields or an array of seven values. The first problem found is
// returned as text, so no partly filled batch gets out. Unknown object fields are ignored, and
// item results are not compared with the clip keys.
std::expected<AdoptionBasicsBatch, std::string> read_adoption_basics_batch_json(const Json& value) {
  // Null stands for an absent field; each caller decides whether that is an error.
  auto field = [&](std::size_t i) -> const Json* {
    if (value.is_array()) return i < value.size() ? &value[i] : nullptr;
    auto it = value.find(kBatchFields[i]);
    return it == value.end() ? nullptr : &*it;
  };
  if (value.is_array()) {
    // An array has to be complete, so even an empty current key needs its place, as null. For an
    // object, missing fields are noticed one at a time below.
    if (value.size() != kBatchFields.size()) {
      return Error("invalid length " + std::to_string(value.size()) +
                   ", expected struct AdoptionBasicsBatch with 7 elements");
    }
  } else if (!value.is_object()) {
    return Error("invalid type, expected struct AdoptionBasicsBatch");
  }
  auto text = [&](std::size_t i) -> std::expected<std::string, std::string> {
    const Json* v = field(i);
    if (!v) return Error(missing_field(kBatchFields[i]));
    if (!v->is_string()) return Error(std::string("invalid type for `") + kBatchFields[i] + "`, expected a string");
    return v->get<std::string>();
  };
  AdoptionBasicsBatch batch;
  auto id = text(0);
  if (!id) return Error(id.error());
  auto pet = text(1);
  if (!pet) return Error(pet.error());
  batch.batch_id = std::move(*id);
  batch.pet_id = std::move(*pet);

  const Json* keys = field(2);
  if (!keys) return Error(missing_field("clipKeys"));
  if (!keys->is_array()) return Error("invalid type for `clipKeys`, expected a sequence");
  for (const auto& k : *keys) {
    if (!k.is_string()) return Error("invalid type in `clipKeys`, expected a string");
    batch.clip_keys.push_back(k.get<std::string>());
  }
  // The only field that may be missing; absent and null both leave it empty.
  if (const Json* current = field(3); current && !current->is_null()) {
    if (!current->is_string()) return Error("invalid type for `currentClipKey`, expected a string or null");
    batch.current_clip_key = current->get<std::string>();
  }
  const Json* results = field(4);
  if (!results) return Error(missing_field("itemResults"));
  if (!results->is_object()) return Error("invalid type for `itemResults`, expected a map");
  for (const auto& [k, v] : results->items()) {
    // One unknown result fails the whole record.
    if (!v.is_string() || !is_item_result(v.get<std::string>())) {
      return Error("unknown variant in `itemResults`, expected one of `pending`, `done`, `failed`, `skippedNoVideo`");
    }
    batch.item_results[k] = v.get<std::string>();
  }
  auto status = text(5);
  if (!status) return Error(status.error());
  if (!is_batch_status(*status)) {
    return Error("unknown variant `" + *status + "`, expected one of `active`, `complete`, `failed`");
  }
  batch.status = std::move(*status);
  const Json* created = field(6);
  if (!created) return Error(missing_field("createdAtMs"));
  // The integer test accepts unsigned numbers too, so those above the signed range need their own
  // check: 9223372036854775807 passes, while 9223372036854775808 would turn negative in the
  // conversion and is refused. A fraction such as 1.5 fails the first test.
  if (!created->is_number_integer() ||
      (created->is_number_unsigned() && created->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return Error("invalid type for `createdAtMs`, expected i64");
  }
  batch.created_at_ms = created->get<std::int64_t>();
  return batch;
}

std::expected<AdoptionBasicsBatch, std::string> read_adoption_basics_batch_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return Error(parsed.error());
  return read_adoption_basics_batch_json(*parsed);
}

Json adoption_basics_batch_json(const AdoptionBasicsBatch& batch) {
  Json out = Json::object();
  out["batchId"] = batch.batch_id;
  out["petId"] = batch.pet_id;
  out["clipKeys"] = batch.clip_keys;
  // Written as null when empty, which the reader takes back as empty.
  out["currentClipKey"] = batch.current_clip_key ? Json(*batch.current_clip_key) : Json();
  Json results = Json::object();
  for (const auto& [k, v] : batch.item_results) results[k] = v;
  out["itemResults"] = std::move(results);
  out["status"] = batch.status;
  out["createdAtMs"] = batch.created_at_ms;
  return out;
}

std::string write_adoption_basics_batch(const AdoptionBasicsBatch& batch) {
  // Compact output. Bytes that are not valid UTF-8 are replaced; the library's default would throw
  // on them.
  return adoption_basics_batch_json(batch).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<std::optional<AdoptionBasicsBatch>> read_adoption_basics_batch(store::Connection& connection,
                                                                      const store::PetId& id) {
  auto text = store::read_app_state(connection, batch_key(id.str()));
  if (!text) return std::unexpected(text.error());
  // Two levels of absence: a failed read was returned above, while a successful read without a
  // value means that no batch was ever stored for this pet.
  if (!*text) return std::optional<AdoptionBasicsBatch>();
  auto batch = read_adoption_basics_batch_text(**text);
  if (!batch) return std::unexpected(batch.error());
  return std::optional<AdoptionBasicsBatch>(std::move(*batch));
}

// The key comes from the batch's own pet id, so that id must be canonical already, or the reader
// will look under a different key. Both callers here see to that.
Result<> upsert_app_state_value(store::Connection& connection, const AdoptionBasicsBatch& batch) {
  return store::write_app_state(connection, batch_key(batch.pet_id), write_adoption_basics_batch(batch));
}

Result<std::optional<AdoptionBasicsBatch>> create_adoption_basics_batch(
    store::Connection& connection, const std::filesystem::path& pets_dir, const store::PetId& id,
    const std::vector<DesktopPetListAction>& actions) {
  auto stored = read_adoption_basics_batch(connection, id);
  if (!stored) return stored;
  // A stored batch is returned whatever its status, so a repeated call neither restarts a finished
  // run nor resets its results.
  if (*stored) return stored;

  std::vector<std::string> keys;
  for (std::string_view key : kBasicsOrder) {
    auto loadable = store::has_loadable_playable_path(connection, pets_dir, id.str(), key);
    if (!loadable) return std::unexpected(loadable.error());
    // Already playable, so there is nothing to learn for this key.
    if (*loadable) continue;
    bool taken = false;
    for (const auto& action : actions) {
      // The search goes on past a matching entry that has neither video nor zip, since a later
      // entry with the same key may have one.
      if (trim(action.action_key) != key) continue;
      const bool video = !trim(action.raw_video_url).empty();
      const bool zip = action.playable_zip_url && !trim(*action.playable_zip_url).empty();
      if (video || zip) {
        taken = true;
        break;
      }
    }
    // The list offered no source, so a raw address already stored for the pet's action can still
    // qualify the key.
    if (!taken) {
      auto raw = store::read_pet_action_raw_url(connection, id.str(), key);
      if (!raw) return std::unexpected(raw.error());
      taken = raw->has_value();
    }
    // Walking the fixed order gives each key at most once and in teaching order, whatever the
    // list's order. If sit_idle is playable, sleep_loop has no source and typing has a zip, the
    // first key is typing.
    if (taken) keys.emplace_back(key);
  }
  // Nothing to learn: no record is written, so a later call examines the actions again.
  if (keys.empty()) return std::optional<AdoptionBasicsBatch>();

  AdoptionBasicsBatch batch;
  batch.batch_id = new_uuid_v4();
  batch.pet_id = id.str();
  batch.clip_keys = keys;
  // Each chosen key starts as pending, and the current key stays empty.
  for (const auto& key : keys) batch.item_results[key] = "pending";
  batch.status = "active";
  batch.created_at_ms = store::now_ms();
  // Uses the connection passed in, so during an adoption the record belongs to the same
  // transaction as the pet's rows.
  if (auto written = upsert_app_state_value(connection, batch); !written) return std::unexpected(written.error());
  return std::optional<AdoptionBasicsBatch>(std::move(batch));
}

Result<std::optional<AdoptionBasicsBatch>> get_adoption_basics_batch(App& app, std::string_view pet_id) {
  auto id = store::PetId::parse(pet_id);
  if (!id) return std::unexpected(std::string("Invalid pet id"));
  return store::database_state(app).with_connection(
      [&](store::Connection& connection) { return read_adoption_basics_batch(connection, *id); });
}

Result<> save_adoption_basics_batch(App& app, AdoptionBasicsBatch batch) {
  // Stored under the canonical id, where the reader looks.
  auto id = store::PetId::parse(batch.pet_id);
  if (!id) return std::unexpected(std::string("Invalid pet id"));
  // Replaces the caller's spelling before the key is built from it.
  batch.pet_id = id->str();
  return store::database_state(app).with_connection(
      [&](store::Connection& connection) { return upsert_app_state_value(connection, batch); });
}

}  // namespace quillow::library
