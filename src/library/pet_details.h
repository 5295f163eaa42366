#pragma once

#include <core/app.h>
#include <core/json.h>
#include <library/catalog_action.h>
#include <net/service_error.h>

#include <string>
#include <string_view>

namespace quillow::library {

// Authenticated GET of a JSON answer from the service: 401 is notSignedIn
// (the account is left alone), other failures network, http or
// invalidResponse without detail.
net::ServiceResult<Json> get_json(const std::string& url, const std::string& bearer);

// The definitions of a catalog-actions reply, every key a usable custom key.
net::ServiceResult<std::vector<CatalogActionDefinition>> read_catalog_reply(const Json& reply);
// The cat and dog lists of a species reply, unusable keys and species left out.
net::ServiceResult<Json> read_species_reply(const Json& reply);

// The catalog of one pet, stored in the catalog actions cache under the
// account generation read before the request.
net::ServiceResult<CatalogActionsCacheEntry> fetch_catalog_actions(App& app, std::string_view pet_id);

// The catalogs of cat and dog, usable keys only; nothing cached.
net::ServiceResult<Json> fetch_species_catalogs(App& app);

// The entry of the current generation, or none.
std::optional<CatalogActionsCacheEntry> read_catalog_actions_cache(App& app, std::string_view pet_id);

}  // namespace quillow::library
