#include <library/catalog_action.h>

#include <core/json_optional.h>
#include <core/router.h>

#include <limits>

namespace quillow::library {

namespace {

using Error = std::unexpected<std::string>;

std::expected<std::string, std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error(std::string("missing field `") + key + "`");
  if (!it->is_string()) return Error(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(std::string("invalid type for `") + key + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::uint32_t, std::string> u32_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error(std::string("missing field `") + key + "`");
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  }
  return Error(std::string("invalid value for `") + key + "`, expected u32");
}

}  // namespace

std::expected<CatalogActionDefinition, std::string> read_catalog_action_definition(const Json& value) {
  if (!value.is_object()) return Error("invalid type, expected struct CatalogActionDefinition");
  CatalogActionDefinition out;
  QUILLOW_TRY(key, string_member(value, "key"));
  QUILLOW_TRY(credits, u32_member(value, "credits"));
  auto labels = value.find("labels");
  if (labels == value.end() || !labels->is_object()) return Error("missing or invalid `labels`");
  QUILLOW_TRY(zh, string_member(*labels, "zh"));
  QUILLOW_TRY(en, string_member(*labels, "en"));
  auto generation = value.find("generation");
  if (generation == value.end() || !generation->is_object()) return Error("missing or invalid `generation`");
  QUILLOW_TRY(mode, string_member(*generation, "mode"));
  QUILLOW_TRY(first, optional_string_member(*generation, "firstFramePose"));
  QUILLOW_TRY(last, optional_string_member(*generation, "lastFramePose"));
  QUILLOW_TRY(identity, optional_string_member(*generation, "identityReference"));
  QUILLOW_TRY(duration, u32_member(*generation, "durationSec"));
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
    auto one = read_catalog_action_definition(element);
    if (!one) return Error(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

OrderedJson catalog_action_definition_json(const CatalogActionDefinition& d) {
  OrderedJson out = OrderedJson::object();
  out["key"] = d.key;
  out["credits"] = d.credits;
  out["labels"] = OrderedJson{{"zh", d.labels.zh}, {"en", d.labels.en}};
  OrderedJson generation = OrderedJson::object();
  generation["mode"] = d.generation.mode;
  if (d.generation.first_frame_pose) generation["firstFramePose"] = *d.generation.first_frame_pose;
  if (d.generation.last_frame_pose) generation["lastFramePose"] = *d.generation.last_frame_pose;
  if (d.generation.identity_reference) generation["identityReference"] = *d.generation.identity_reference;
  generation["durationSec"] = d.generation.duration_sec;
  out["generation"] = std::move(generation);
  out["latestTask"] = d.latest_task ? *d.latest_task : OrderedJson();
  return out;
}

OrderedJson catalog_actions_entry_json(const CatalogActionsCacheEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["petId"] = entry.pet_id;
  out["accountGeneration"] = entry.account_generation;
  OrderedJson actions = OrderedJson::array();
  for (const auto& d : entry.actions) actions.push_back(catalog_action_definition_json(d));
  out["actions"] = std::move(actions);
  out["fetchedAtMs"] = entry.fetched_at_ms;
  return out;
}

std::string CatalogActionsCache::key(std::uint64_t generation, std::string_view pet_id) {
  return std::to_string(generation) + ":" + std::string(pet_id);
}

Result<> CatalogActionsCache::store_catalog_actions(CatalogActionsCacheEntry entry) {
  auto k = key(entry.account_generation, entry.pet_id);
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(k), std::move(entry));
  return {};
}

std::optional<CatalogActionsCacheEntry> CatalogActionsCache::read_cached_catalog_actions(
    std::uint64_t generation, std::string_view pet_id) const {
  const auto k = key(generation, pet_id);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(k);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

CatalogActionsCache& catalog_actions_cache(const App& app) {
  return app.state().get<CatalogActionsCache>();
}

}  // namespace quillow::library
