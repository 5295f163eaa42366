#pragma once

#include <core/app.h>
#include <store/pet_runtime.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::library {

struct PetProfileInput {
  std::string pet_id;
  std::string name;
  std::string species;
  std::optional<std::string> breed;
  std::optional<std::string> sex;
  std::int64_t created_at_ms = 0;
};

// Replaces a local pet's name, species, breed, sex and since-date.
Result<> update_pet_profile(App& app, const PetProfileInput& input);
// Renames an installed pet and answers with it.
Result<store::InstalledPet> set_pet_display_name(App& app, std::string_view pet_id, std::string_view name);
// Installs a pet of the signed-in account that already has a row.
Result<store::InstalledPet> install_account_pet_record(App& app, std::string_view pet_id, std::string_view name,
                                                       const std::optional<std::string>& species,
                                                       const std::optional<std::string>& avatar_data_url);

}  // namespace quillow::library
