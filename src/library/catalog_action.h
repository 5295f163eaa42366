#pragma once

#include <core/app.h>
#include <core/json.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillow::library {

struct CatalogActionLabels {
  std::string zh;
  std::string en;
  bool operator==(const CatalogActionLabels&) const = default;
};

struct CatalogActionGeneration {
  std::string mode;
  std::optional<std::string> first_frame_pose;
  std::optional<std::string> last_frame_pose;
  std::optional<std::string> identity_reference;
  std::uint32_t duration_sec = 0;
  bool operator==(const CatalogActionGeneration&) const = default;
};

// One action the service can generate for a pet, for credits.
struct CatalogActionDefinition {
  std::string key;
  std::uint32_t credits = 0;
  CatalogActionLabels labels;
  CatalogActionGeneration generation;
  std::optional<Json> latest_task;  // carried unchanged; null reads as absent
  bool operator==(const CatalogActionDefinition&) const = default;
};

std::expected<CatalogActionDefinition, std::string> read_catalog_action_definition(const Json& value);
// An array of definitions; one bad element fails all.
std::expected<std::vector<CatalogActionDefinition>, std::string> read_catalog_action_list(const Json& value);
Json catalog_action_definition_json(const CatalogActionDefinition& definition);

struct CatalogActionsCacheEntry {
  std::string pet_id;
  std::uint64_t account_generation = 0;
  std::vector<CatalogActionDefinition> actions;
  std::int64_t fetched_at_ms = 0;
  bool operator==(const CatalogActionsCacheEntry&) const = default;
};
Json catalog_actions_entry_json(const CatalogActionsCacheEntry& entry);

// The last catalog fetched per (account generation, pet), in memory only.
// Registered at setup; entries of older generations are never read again.
class CatalogActionsCache final {
 public:
  Result<> store_catalog_actions(CatalogActionsCacheEntry entry);
  std::optional<CatalogActionsCacheEntry> read_cached_catalog_actions(std::uint64_t generation,
                                                                      std::string_view pet_id) const;

 private:
  static std::string key(std::uint64_t generation, std::string_view pet_id);
  mutable std::mutex mutex_;  // taken alone, for one insertion or one copy
  std::unordered_map<std::string, CatalogActionsCacheEntry> entries_;
};

CatalogActionsCache& catalog_actions_cache(const App& app);

}  // namespace quillow::library
