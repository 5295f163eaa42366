/*
 * Converts catalog actions between JSON and structs and keeps fetched catalogs in memory. Incoming
 * JSON is checked field by field before a definition is returned, and the same definitions are
 * written out again inside a cache entry. The cache, held by the app state, files entries under
 * account generation and pet id together, so a lookup with a new generation misses what was stored
 * under the old one.
 */
#include <library/catalog_action.h>

#include <core/json_fields.h>
#include <core/json_optional.h>
#include <core/router.h>

namespace quillow::library {

namespace {

using Error = std::unexpected<std::string>;

}  // namespace

// Fields are checked in the order written, and the first failure is returned. The result is filled
// only once the required and optional fields have passed.
std::expected<CatalogActionDefinition, std::string> read_catalog_action_definition(const Json& value) {
  if (!value.is_object()) return Error("invalid type, expected struct CatalogActionDefinition");
  CatalogActionDefinition out;
  QUILLOW_TRY(key, required_string(value, "key"));
  QUILLOW_TRY(credits, required_u32(value, "credits"));
  auto labels = value.find("labels");
  if (labels == value.end() || !labels->is_object()) return Error("missing or invalid `labels`");
  QUILLOW_TRY(zh, required_string(*labels, "zh"));
  QUILLOW_TRY(en, required_string(*labels, "en"));
  auto generation = value.find("generation");
  if (generation == value.end() || !generation->is_object()) return Error("missing or invalid `generation`");
  QUILLOW_TRY(mode, required_string(*generation, "mode"));
  QUILLOW_TRY(first, optional_string(*generation, "firstFramePose"));
  QUILLOW_TRY(last, optional_string(*generation, "lastFramePose"));
  QUILLOW_TRY(identity, optional_string(*generation, "identityReference"));
  QUILLOW_TRY(duration, required_u32(*generation, "durationSec"));
  out.key = std::move(key);
  out.credits = credits;
  out.labels = {std::move(zh), std::move(en)};
  out.generation = {std::move(mode), std::move(first), std::move(last), std::move(identity), duration};
  if (auto task = value.find("latestTask"); task != value.end() && !task->is_null()) out.latest_task = *task;
  return out;
}

std::expected<std::vector<CatalogActionDefinition>, std::string> read_catalog_action_list(const Json& value) {
  if (!value.is_array()) return Error("invalid type, expected a sequence of catalog actions");
  std::vector<CatalogActionDefinition> out;
  for (const auto& element : value) {
    // Stops at the first bad element and drops those already read, so the caller never takes a
    // partial catalog for a full one.
    auto one = read_catalog_action_definition(element);
    if (!one) return Error(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

Json catalog_action_definition_json(const CatalogActionDefinition& d) {
  Json out = Json::object();
  out["key"] = d.key;
  out["credits"] = d.credits;
  out["labels"] = Json{{"zh", d.labels.zh}, {"en", d.labels.en}};
  Json generation = Json::object();
  generation["mode"] = d.generation.mode;
  // Absent optional texts are left out of the object, unlike the latest task below, which is
  // written as null.
  if (d.generation.first_frame_pose) generation["firstFramePose"] = *d.generation.first_frame_pose;
  if (d.generation.last_frame_pose) generation["lastFramePose"] = *d.generation.last_frame_pose;
  if (d.generation.identity_reference) generation["identityReference"] = *d.generation.identity_reference;
  generation["durationSec"] = d.generation.duration_sec;
  out["generation"] = std::move(generation);
  out["latestTask"] = d.latest_task ? *d.latest_task : Json();
  return out;
}

Json catalog_actions_entry_json(const CatalogActionsCacheEntry& entry) {
  Json out = Json::object();
  out["petId"] = entry.pet_id;
  out["accountGeneration"] = entry.account_generation;
  // Starts as an array so that a pet without actions gives [] and not null.
  Json actions = Json::array();
  for (const auto& d : entry.actions) actions.push_back(catalog_action_definition_json(d));
  out["actions"] = std::move(actions);
  out["fetchedAtMs"] = entry.fetched_at_ms;
  return out;
}

// The number comes first and holds no colon, so the first colon always ends it and two different
// pairs cannot share a key. Generation 3 and pet "ab" give "3:ab".
std::string CatalogActionsCache::key(std::uint64_t generation, std::string_view pet_id) {
  return std::to_string(generation) + ":" + std::string(pet_id);
}

Result<> CatalogActionsCache::store_catalog_actions(CatalogActionsCacheEntry entry) {
  // Built before the entry is moved into the map, because the key needs its pet id.
  auto k = key(entry.account_generation, entry.pet_id);
  std::lock_guard lock(mutex_);
  // A newer catalog for the same pair replaces the earlier one.
  entries_.insert_or_assign(std::move(k), std::move(entry));
  return {};
}

std::optional<CatalogActionsCacheEntry> CatalogActionsCache::read_cached_catalog_actions(
    std::uint64_t generation, std::string_view pet_id) const {
  const auto k = key(generation, pet_id);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(k);
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, made while the lock is held, so a later store cannot change what the caller
  // has.
  return it->second;
}

CatalogActionsCache& catalog_actions_cache(const App& app) { return app.state().get<CatalogActionsCache>(); }

}  // namespace quillow::library
