/*
 * Checks and stores the local profile of a pet: a full save of its fields, a rename of an
 * installed pet, and the installation of a pet from the account. Text is trimmed and validated
 * before it is written, and the first failed check ends the call with its message. The full save
 * reads the old row and writes the new one in one transaction, so it can also record which fields
 * the user changed. The rename and the installation end by loading the installed pet again, so the
 * caller gets the stored state.
 */
#include <library/pet_profile.h>

#include <store/pet_id.h>
#include <store/pet_fields.h>
#include <store/pets.h>

#include <core/ascii.h>
#include <core/text.h>

#include <cctype>

namespace quillow::library {

namespace {

using Error = std::unexpected<std::string>;

// Missing, empty and whitespace-only text all become no value, so they compare as equal.
std::optional<std::string> blank_as_none(const std::optional<std::string>& text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return std::string(trim(*text));
}

// Lower case on top of the trimming: " Male " becomes "male", and "  " becomes no value.
std::optional<std::string> lower_or_none(const std::optional<std::string>& text) {
  auto kept = blank_as_none(text);
  if (kept) *kept = ascii_lower(*kept);
  return kept;
}

// A save marks the fields it changes; marks stay, so the pet lists never
// write over a field the user once set.
store::ProfileEdits edits_after_save(store::ProfileEdits edits, const std::optional<std::string>& species_before,
                                     const std::optional<std::string>& breed_before,
                                     const std::optional<std::string>& sex_before, const std::string& species,
                                     const std::optional<std::string>& breed, const std::optional<std::string>& sex) {
  // The old mark is or-ed in, so a save can set a mark but not clear one. Stored " Cat " against a
  // saved "cat" sets no mark, while a missing stored species does.
  edits.species = edits.species || lower_or_none(species_before) != std::optional(species);
  // Breed is compared with its case kept: "persian" changed to "Persian" counts as an edit, and so
  // does clearing a stored breed.
  edits.breed = edits.breed || blank_as_none(breed_before) != breed;
  edits.sex = edits.sex || lower_or_none(sex_before) != sex;
  return edits;
}

}  // namespace

Result<> update_pet_profile(App& app, const PetProfileInput& input) {
  auto checked = store::require_pet_id(input.pet_id);
  if (!checked) return Error(checked.error());
  const std::string id = *checked;
  auto& database = store::database_state(app);
  if (auto adopted = store::require_adopted_pet(database, id); !adopted) return adopted;
  const std::string name(trim(input.name));
  if (name.empty()) return Error("Name cannot be empty.");
  // The input's default of 0 is refused here, so a caller has to set the date.
  if (input.created_at_ms < 1) return Error("Invalid date.");
  const auto species = ascii_lower(trim(input.species));
  if (species != "cat" && species != "dog") return Error("Species must be cat or dog.");
  auto sex = blank_as_none(input.sex);
  // A blank sex passes as no value; other text must be one of the two words once lower-cased.
  if (sex) {
    *sex = ascii_lower(*sex);
    if (*sex != "male" && *sex != "female") return Error("Sex must be male or female.");
  }
  const auto breed = blank_as_none(input.breed);
  const auto now = store::now_ms();
  auto changed = database.with_connection([&](store::Connection& connection) -> Result<int> {
    // Reading and updating share one transaction, so the marks are worked out against the same
    // values that this update replaces.
    return store::transaction(connection, [&]() -> Result<int> {
      auto row = store::read_pet_profile_row(connection, id);
      if (!row) return std::unexpected(row.error());
      // A missing row counts as 0 changed rows, which becomes the "Unknown pet" error below.
      if (!*row) return 0;
      const auto& config = (*row)->pet_config;
      // The new values must already be trimmed and lower-cased here, or a mere difference in
      // spelling would be marked as an edit.
      const auto edits = edits_after_save(store::read_profile_edits(config), (*row)->species, (*row)->breed,
                                          (*row)->sex, species, breed, sex);
      auto marked = store::merge_profile_edits(config, edits);
      if (!marked) return std::unexpected(marked.error());
      return store::update_pet_profile_row(connection, id,
                                           {.name = name,
                                            .species = species,
                                            .breed = breed,
                                            .sex = sex,
                                            .created_at_ms = static_cast<std::int64_t>(input.created_at_ms),
                                            .updated_at_ms = static_cast<std::int64_t>(now),
                                            .pet_config = *marked});
    });
  });
  if (!changed) return Error(changed.error());
  if (*changed == 0) return Error("Unknown pet: " + id);
  return {};
}

// The status is checked before the installation, so an unknown pet and a known one that is not
// installed get different errors.
Result<store::InstalledPet> set_pet_display_name(App& app, std::string_view pet_id, std::string_view name) {
  auto checked = store::require_pet_id(pet_id);
  if (!checked) return Error(checked.error());
  const std::string id = *checked;
  const std::string trimmed(trim(name));
  if (trimmed.empty()) return Error("Name cannot be empty");
  auto& database = store::database_state(app);
  auto active = store::read_pet_status(database, id);
  if (!active) return Error(active.error());
  if (!*active) return Error("Unknown pet: " + id);
  if (!store::is_pet_installed(database, id)) return Error("Online pet package " + id + " is not installed");
  auto renamed = database.with_connection(
      [&](store::Connection& connection) { return store::set_pet_name(connection, id, trimmed); });
  if (!renamed) return Error(renamed.error());
  return store::load_installed_pet(app, database, id);
}

Result<store::InstalledPet> install_account_pet_record(App& app, std::string_view pet_id, std::string_view name,
                                                       const std::optional<std::string>& species,
                                                       const std::optional<std::string>& avatar_data_url) {
  auto id = store::PetId::parse(pet_id);
  if (!id) return Error(id.error());
  auto& database = store::database_state(app);
  if (auto adopted = store::require_adopted_pet(database, id->str()); !adopted) return Error(adopted.error());
  if (store::is_pet_installed(database, id->str())) {
    auto source = database.with_connection([&](store::Connection& connection) -> Result<std::optional<std::string>> {
      auto config = store::read_installed_pet_config(connection, id->str());
      if (!config) return std::unexpected(config.error());
      return store::read_desktop_config(*config).source;
    });
    if (!source) return Error(source.error());
    // A pet installed from another source, or with no source in its config, is returned as it
    // stands, and the name, species and avatar given here are ignored. An installed account pet
    // goes on and has its record written again.
    if (*source != std::optional<std::string>("account")) return store::load_installed_pet(app, database, id->str());
  }
  const std::string trimmed(trim(name));
  if (trimmed.empty()) return Error("Name cannot be empty");
  auto folder = store::pets_dir_path(app, *id);
  if (!folder) return Error(folder.error());
  // A folder that already exists is no error, so an account pet can be installed again.
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return Error(folder->string() + ": " + ec.message());
  std::optional<std::string> avatar_path;
  if (avatar_data_url) {
    // An avatar that cannot be parsed is passed over and the pet is installed without a path; a
    // failed write of the file ends the installation.
    if (auto image = store::parse_avatar_data_url(*avatar_data_url)) {
      const auto file = "avatar." + image->extension;
      if (auto written = store::write_avatar_file(*folder / file, image->bytes); !written)
        return Error(written.error());
      avatar_path = store::avatar_path_text(*folder, file);
    }
  }
  // The record follows the avatar file, so a path is recorded only after its file was written.
  if (auto upserted = store::upsert_pet_record(database, {*id, trimmed, avatar_path, species}); !upserted) {
    return Error(upserted.error());
  }
  return store::load_installed_pet(app, database, id->str());
}

}  // namespace quillow::library
