/*
 * Carries what the merged pet list says over to the stored pets. A sync first collects the stored
 * ids that are listed, together with their items, then updates those rows and seeds missing action
 * rows inside one transaction. Local data has priority: a stored name, fields marked as edited, an
 * avatar file on disk and existing action rows are not replaced by the list. The smaller helpers
 * derive a display name, a default action and a fingerprint of the action list.
 */
#include <library/pet_list_install.h>

#include <library/pet_list_cache.h>
#include <store/pet_actions.h>
#include <store/pet_fields.h>
#include <store/pets.h>

#include <core/crypto.h>
#include <core/text.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace quillow::library {

namespace {

// The first character in upper case by Unicode's full mapping, which may
// give more than one character; text that is not UTF-8 stays as it is.
std::string upper_first(std::string_view piece) {
  if (piece.empty()) return {};
  std::int32_t next = 0;
  UChar32 first = 0;
  U8_NEXT(piece.data(), next, static_cast<std::int32_t>(piece.size()), first);
  // U8_NEXT gives a negative value for an ill-formed sequence.
  if (first < 0) return std::string(piece);
  icu::UnicodeString upper(first);
  // The root locale keeps the result independent of the system language; under Turkish rules "i"
  // would become a dotted capital.
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  // next is the byte length of the first character, so the rest is appended unchanged. "ßa" has
  // next = 2 and gives "SSa".
  return out + std::string(piece.substr(static_cast<std::size_t>(next)));
}

// The error code overload keeps an unreadable path from throwing; it then counts as no avatar.
bool has_local_avatar(const store::PetDesktopConfig& desktop) {
  std::error_code ec;
  return desktop.avatar_path && !desktop.avatar_path->empty() &&
         std::filesystem::is_regular_file(*desktop.avatar_path, ec);
}

}  // namespace

// "british-shorthair" becomes "British Shorthair". Empty pieces are skipped, so leading, trailing
// or doubled hyphens add no blanks. The loop ends because the last piece sets start to one past
// the size.
std::string breed_title(std::string_view breed) {
  std::string out;
  std::size_t start = 0;
  while (start <= breed.size()) {
    auto end = breed.find('-', start);
    if (end == std::string_view::npos) end = breed.size();
    auto piece = breed.substr(start, end - start);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += upper_first(piece);
    }
    start = end + 1;
  }
  return out;
}

std::string list_item_display_name(const DesktopPetListItem& item) {
  auto name = std::string(trim(item.display_name));
  if (item.is_private || !name.empty()) return name;
  if (item.breed) {
    auto breed = trim(*item.breed);
    if (!breed.empty()) return breed_title(breed);
  }
  if (item.species == "cat") return "Cat";
  if (item.species == "dog") return "Dog";
  return item.species;
}

// Independent of list order as long as the keys differ; actions with equal keys keep their arrival
// order, so swapping those changes the hash. JSON keeps the parts apart, so "ab","c" and "a","bc"
// hash differently, and a missing zip URL (null) differs from an empty one.
std::string action_list_fingerprint(const std::vector<DesktopPetListAction>& actions) {
  std::vector<const DesktopPetListAction*> kept;
  for (const auto& action : actions) {
    if (store::is_list_action_key(action.action_key)) kept.push_back(&action);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto* a, const auto* b) { return a->action_key < b->action_key; });
  Json triples = Json::array();
  for (const auto* action : kept) {
    triples.push_back(Json::array({action->action_key, action->raw_video_url,
                                   action->playable_zip_url ? Json(*action->playable_zip_url) : Json()}));
  }
  const auto text = triples.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return sha256_hex(text);
}

// sit_idle wins wherever it stands in the list; otherwise the first key that passes the check is
// taken. Keys are compared untrimmed.
std::optional<std::string> default_action_for(const std::vector<DesktopPetListAction>& actions) {
  for (const auto& action : actions) {
    if (action.action_key == "sit_idle") return std::string("sit_idle");
  }
  for (const auto& action : actions) {
    if (store::is_list_action_key(action.action_key)) return action.action_key;
  }
  return std::nullopt;
}

Result<> seed_pet_actions_from_list(store::Connection& connection, const store::PetId& id,
                                    const std::vector<DesktopPetListAction>& actions) {
  for (const auto& action : actions) {
    const std::string key(trim(action.action_key));
    if (!store::is_valid_action_key(key)) continue;
    auto exists = store::pet_action_exists(connection, id, key);
    if (!exists) return std::unexpected(exists.error());
    // Only keys without a row are seeded, so paths already stored for an action stay.
    if (*exists) continue;
    const std::string raw(trim(action.raw_video_url));
    const std::string zip(action.playable_zip_url ? trim(*action.playable_zip_url) : std::string_view());
    if (!raw.empty()) {
      if (auto r = store::upsert_pet_action_paths(connection, id, key, raw, std::nullopt); !r) return r;
    } else if (!zip.empty()) {
      // With only a zip URL there is no raw path to store, so the row is made first for the URL to
      // be set on. With neither, the action gets no row.
      if (auto r = store::ensure_pet_action_row(connection, id, key); !r) return r;
    } else {
      continue;
    }
    if (!zip.empty()) {
      if (auto r = store::set_pet_action_playable_zip_url(connection, id, key, zip); !r) return r;
    }
  }
  return {};
}

Result<> apply_list_item_to_pet(store::Connection& connection, const store::PetId& id, const DesktopPetListItem& item) {
  const auto now = store::now_ms();
  std::optional<std::string> pet_config;
  std::string stored_name;
  std::optional<std::string> species = item.species, breed = item.breed, sex = item.sex;
  {
    auto row = store::read_pet_profile_row(connection, id.str());
    if (!row) return std::unexpected(row.error());
    if (*row) {
      pet_config = (*row)->pet_config;
      stored_name = (*row)->name;
      // What the user set in the profile editor stays.
      const auto edits = store::read_profile_edits(pet_config);
      // A marked field takes the row's value even when that is empty, so a breed the user cleared
      // is not filled in again.
      if (edits.species) species = (*row)->species;
      if (edits.breed) breed = (*row)->breed;
      if (edits.sex) sex = (*row)->sex;
    }
  }
  // Starts from the stored settings and changes three of them, so the others, such as avatar_path,
  // are carried along.
  auto desktop = store::read_desktop_config(pet_config);
  desktop.source = "pet-list";
  desktop.poses = item.poses;
  desktop.package_version = action_list_fingerprint(item.actions);
  auto merged = store::merge_desktop_config(pet_config, desktop);
  if (!merged) return std::unexpected(merged.error());

  // The list's name is used only when the stored one is blank. With no row found, stored_name is
  // empty and the list's name is taken.
  std::string name(trim(stored_name));
  if (name.empty()) name = list_item_display_name(item);
  // A stored avatar file stands for the list's URL, which offline shows nothing.
  std::optional<std::string> avatar;
  if (item.avatar_url && !trim(*item.avatar_url).empty() && !has_local_avatar(desktop)) avatar = item.avatar_url;

  auto updated = store::update_pet_from_list(connection, id.str(),
                                             {.name = name,
                                              .species = species,
                                              .breed = breed,
                                              .sex = sex,
                                              .avatar_url = avatar,
                                              .default_action_id = default_action_for(item.actions),
                                              .pet_config = *merged,
                                              .updated_at_ms = static_cast<std::int64_t>(now)});
  if (!updated) return updated;
  return seed_pet_actions_from_list(connection, id, item.actions);
}

Result<> sync_pets_from_list(App& app) {
  auto& database = store::database_state(app);
  auto ids = store::list_all_pet_ids(database);
  if (!ids) return std::unexpected(ids.error());
  // The lookups, which lock the cache slots, are finished before the database connection is taken,
  // so the two are not held together here.
  std::vector<std::pair<store::PetId, DesktopPetListItem>> pairs;
  ListedPetWalker walker(app, std::move(*ids));
  while (auto next = walker.find_listed_pet()) {
    // Rows hold canonical ids only; anything else is left alone.
    if (auto id = store::PetId::parse(next->first)) pairs.emplace_back(std::move(*id), std::move(next->second));
  }
  if (pairs.empty()) return {};
  return database.with_connection([&](store::Connection& connection) -> Result<> {
    // One transaction spans the whole set of pets. The first failure ends the loop, and its error
    // is passed back through the transaction to the caller.
    return store::transaction(connection, [&]() -> Result<> {
      for (const auto& [id, item] : pairs) {
        if (auto applied = apply_list_item_to_pet(connection, id, item); !applied) return applied;
      }
      return {};
    });
  });
}

}  // namespace quillow::library
