/*
 * Fetches action catalogs for one pet or for the cat and dog species, validates the replies, and
 * caches the per-pet ones. A fetch reads the bearer and the account generation, sends its request
 * through get_json, and compares the generation again before it uses the reply, so an answer
 * requested under one account is not used under another. A pet's catalog is accepted whole or not
 * at all, while species lists merely lose their unusable keys.
 */
#include <library/pet_details.h>

#include <auth/auth_controller.h>
#include <core/ascii.h>
#include <core/native_log.h>
#include <core/router.h>
#include <core/text.h>
#include <net/http_client.h>
#include <net/url.h>
#include <store/database.h>
#include <store/pet_actions.h>
#include <store/pet_id.h>

#include <cctype>

namespace quillow::library {

namespace {

constexpr std::string_view kTag = "[quillow-pet-details]";

// What a request is made with: the token, and the generation that is compared once the answer is
// in.
struct Account {
  std::string bearer;
  std::uint64_t generation = 0;
};

net::ServiceResult<Account> service_account(App& app) {
  // Comes first, so an app that must be updated sends no request.
  if (update_required(app)) return std::unexpected(net::ServiceError::blocked());
  auto controller = auth::auth_controller(app);
  auto bearer = controller->read_bearer();
  if (!bearer) return std::unexpected(net::ServiceError::not_signed_in());
  return Account{std::move(*bearer), controller->generation()};
}

// The `data` member of a reply, or invalidResponse.
net::ServiceResult<const Json*> reply_data(const Json& reply) {
  if (!reply.is_object()) return std::unexpected(net::ServiceError::invalid_response());
  auto it = reply.find("data");
  if (it == reply.end() || !it->is_object()) return std::unexpected(net::ServiceError::invalid_response());
  // The pointer leads into the caller's reply and is valid only while that reply lives unchanged.
  return &*it;
}

// The key must also equal its trimmed form, so " wave" with a leading blank is refused.
bool usable_key(const CatalogActionDefinition& d) { return store::is_custom_action_key(d.key) && d.key == trim(d.key); }

}  // namespace

net::ServiceResult<std::vector<CatalogActionDefinition>> read_catalog_reply(const Json& reply) {
  QUILLOW_TRY(data, reply_data(reply));
  auto actions_json = data->find("actions");
  if (actions_json == data->end()) return std::unexpected(net::ServiceError::invalid_response());
  auto actions = read_catalog_action_list(*actions_json);
  if (!actions) return std::unexpected(net::ServiceError::invalid_response());
  for (const auto& action : *actions) {
    // One unusable key rejects the whole reply, so no shortened catalog reaches the cache.
    if (!usable_key(action)) return std::unexpected(net::ServiceError::invalid_response());
  }
  return std::move(*actions);
}

net::ServiceResult<Json> read_species_reply(const Json& reply) {
  QUILLOW_TRY(data, reply_data(reply));
  auto species = data->find("species");
  if (species == data->end() || !species->is_object()) return std::unexpected(net::ServiceError::invalid_response());

  Json out = Json::object();
  for (const auto& [name, list] : species->items()) {
    // The list is read before its name is looked at, so a malformed list fails the whole reply
    // even under a species that would be left out.
    auto definitions = read_catalog_action_list(list);
    if (!definitions) return std::unexpected(net::ServiceError::invalid_response());
    // " Dog" is filed under "dog". If two names become equal this way, the later list with usable
    // keys replaces the earlier one.
    const std::string normalized = ascii_lower(trim(name));
    if (normalized != "cat" && normalized != "dog") continue;
    Json kept = Json::array();
    for (const auto& d : *definitions) {
      if (usable_key(d)) kept.push_back(catalog_action_definition_json(d));
    }
    // A species with nothing usable is omitted, not given an empty array, so readers must expect
    // the key to be missing.
    if (kept.empty()) continue;
    out[normalized] = std::move(kept);
  }
  return out;
}

net::ServiceResult<CatalogActionsCacheEntry> fetch_catalog_actions(App& app, std::string_view pet_id) {
  // Only the canonical id reaches the URL and the cache key.
  auto id = store::normalize_pet_id(pet_id);
  if (!id) return std::unexpected(net::ServiceError::invalid_response(id.error()));
  QUILLOW_TRY(account, service_account(app));
  const auto url = net::service_api_url("/api/desktop/catalog-actions?petId=" + percent_encode(*id));
  debug_line(kTag, "catalog_list localPetId=" + *id + " cloudPetId=" + *id + " url=" + url);

  QUILLOW_TRY(reply, get_json(url, account.bearer));
  // The account can change while the request is under way. Checking before the store keeps the old
  // account's catalog out of the cache, and accountChanged takes precedence over a malformed
  // reply.
  if (auth::auth_controller(app)->generation() != account.generation) {
    return std::unexpected(net::ServiceError::account_changed());
  }
  QUILLOW_TRY(actions, read_catalog_reply(reply));
  CatalogActionsCacheEntry entry{*id, account.generation, std::move(actions), store::now_ms()};
  // If the cache does not take the entry, the fetch fails although the catalog was read; a
  // returned entry is therefore one the cache accepted.
  if (!catalog_actions_cache(app).store_catalog_actions(entry)) {
    return std::unexpected(net::ServiceError::invalid_response());
  }
  return entry;
}

std::optional<CatalogActionsCacheEntry> read_catalog_actions_cache(App& app, std::string_view pet_id) {
  const auto generation = auth::auth_controller(app)->generation();
  auto id = store::normalize_pet_id(pet_id);
  if (!id) return std::nullopt;
  return catalog_actions_cache(app).read_cached_catalog_actions(generation, *id);
}

net::ServiceResult<Json> fetch_species_catalogs(App& app) {
  QUILLOW_TRY(account, service_account(app));
  // The same path without a petId is used for the species lists.
  QUILLOW_TRY(reply, get_json(net::service_api_url("/api/desktop/catalog-actions"), account.bearer));
  if (auth::auth_controller(app)->generation() != account.generation) {
    return std::unexpected(net::ServiceError::account_changed());
  }
  return read_species_reply(reply);
}

}  // namespace quillow::library
