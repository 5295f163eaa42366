#pragma once

#include <core/app.h>
#include <core/json.h>
#include <library/pet_list.h>
#include <store/database.h>
#include <store/pet_id.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillow::library {

// The record of a new pet's basics learning run; the page advances it.
struct AdoptionBasicsBatch {
  std::string batch_id;
  std::string pet_id;
  std::vector<std::string> clip_keys;
  std::optional<std::string> current_clip_key;
  std::map<std::string, std::string> item_results;  // "pending", "done", "failed", "skippedNoVideo"
  std::string status;                               // "active", "complete", "failed"
  std::int64_t created_at_ms = 0;
  bool operator==(const AdoptionBasicsBatch&) const = default;
};

inline constexpr std::string_view kBasicsBatchKeyPrefix = "adoption-basics-batch:";

std::expected<AdoptionBasicsBatch, std::string> read_adoption_basics_batch_json(const Json& value);
// Stored text: one JSON value, strict.
std::expected<AdoptionBasicsBatch, std::string> read_adoption_basics_batch_text(std::string_view text);
Json adoption_basics_batch_json(const AdoptionBasicsBatch& batch);
std::string write_adoption_basics_batch(const AdoptionBasicsBatch& batch);

// On the caller's connection (lock held).
Result<std::optional<AdoptionBasicsBatch>> read_adoption_basics_batch(store::Connection& connection,
                                                                      const store::PetId& id);
Result<> upsert_app_state_value(store::Connection& connection, const AdoptionBasicsBatch& batch);
// The stored batch, a new one of the basic keys the pet can learn, or none.
Result<std::optional<AdoptionBasicsBatch>> create_adoption_basics_batch(
    store::Connection& connection, const std::filesystem::path& pets_dir, const store::PetId& id,
    const std::vector<DesktopPetListAction>& actions);

// Commands' bodies; a pet id that is no UUID gives "Invalid pet id".
Result<std::optional<AdoptionBasicsBatch>> get_adoption_basics_batch(App& app, std::string_view pet_id);
Result<> save_adoption_basics_batch(App& app, AdoptionBasicsBatch batch);

// Writes the new pet row, its runtime row and its action rows.
Result<> insert_adopted_pet(store::Connection& connection, const store::PetId& id, const DesktopPetListItem& item);
Result<> rename_pet(store::Connection& connection, const store::PetId& id, const std::optional<std::string>& name);

struct AdoptionResult {
  std::string pet_id;
  std::optional<AdoptionBasicsBatch> basics_batch;
};
Json adoption_result_json(const AdoptionResult& result);

// What adoption needs of the pet window, which sits above the library.
// Setup registers it; an adoption of the active pet before that stops the
// program.
struct AdoptionHooks {
  // The adopted pet is the active one: its selection is published anew.
  std::function<void(App&)> republish_pet_selection;
};
void register_adoption_hooks(App& app, AdoptionHooks hooks);

Result<AdoptionResult> run_adoption(App& app, std::string_view pet_id, const std::optional<std::string>& name);
bool pet_needs_adoption(App& app, std::string_view pet_id);

}  // namespace quillow::library
