/*
 * Runs the library commands against a test harness and checks the answers together with the
 * database rows they leave. Most tests refresh the library first and then adopt a pet, because
 * editing and installing are refused for a pet that is not adopted. From there they follow two
 * flows: profile edits against later list syncs, and playable URLs from the list to planned jobs
 * and stored rows. The breed name test stands apart and needs only a list item.
 */
#include "library_harness.h"

#include <library/pet_list_cache.h>
#include <library/pet_list_install.h>
#include <library/private_playable_refresh.h>

#include <gtest/gtest.h>

namespace quillow::testing {
namespace {

TEST(PetRecords, profile_updates_validate_before_writing) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kMochi}}));
  // Starts from valid arguments and lays the changes over them, so each case below fails for its
  // one changed field.
  const auto profile = [](Json changes) {
    Json args = {{"petId", kMochi}, {"name", "Momo"}, {"species", "cat"}, {"createdAtMs", 5}};
    args.update(changes);
    return args;
  };
  struct Case {
    Json changes;
    std::string error;
  };
  // An unknown id and a known pet that is not adopted get different errors. Only the petId cases
  // concern the pet itself; the others reach the checks of the values.
  const Case cases[] = {
      {{{"petId", " "}}, "No pet is selected"},
      {{{"petId", "nope"}}, "Unknown pet id: nope"},
      {{{"petId", kBiscuit}}, "Adopt this pet before using it on the desktop."},
      {{{"name", "  "}}, "Name cannot be empty."},
      {{{"createdAtMs", 0}}, "Invalid date."},
      {{{"species", "fox"}}, "Species must be cat or dog."},
      {{{"sex", "other"}}, "Sex must be male or female."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.error_text(h.call("update_pet_profile", profile(c.changes))), c.error) << c.changes;
  EXPECT_FALSE(h.call("update_pet_profile", profile({{"createdAtMs", 1.5}})));  // not an integer

  // Species and sex are trimmed or lowered before they are stored, while the breed keeps its
  // capitals.
  ASSERT_TRUE(
      h.call("update_pet_profile", profile({{"species", " Dog "}, {"sex", "FEMALE"}, {"breed", "Maine Coon"}})));
  EXPECT_EQ(
      h.column("SELECT species || '/' || sex || '/' || breed || '/' || created_at FROM pet WHERE id = ?1", kMochi),
      "dog/female/Maine Coon/5");
  ASSERT_TRUE(h.call("update_pet_profile", profile({{"breed", "  "}})));
  // A blank breed clears the column; the helper shows a database NULL as the text "NULL".
  EXPECT_EQ(h.column("SELECT breed FROM pet WHERE id = ?1", kMochi), "NULL");

  // Renaming needs an installed pet; an adopted one is not.
  EXPECT_EQ(h.error_text(h.call("set_pet_display_name", {{"petId", kMochi}, {"name", "X"}})),
            std::string("Online pet package ") + kMochi + " is not installed");
}

// Installing touches only local data, so it needs no signed-in account.
TEST(PetRecords, account_pets_install_over_an_existing_row) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  // Adoption creates the row that the installation then changes to installed.
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kBiscuit}}));
  const Json args = {{"petId", kBiscuit}, {"name", " Bis "}, {"species", "dog"}};
  auto installed = h.call("install_account_pet", args);
  ASSERT_TRUE(installed) << h.error_text(installed);
  EXPECT_EQ((*installed)["name"], "Bis");
  EXPECT_EQ(h.column("SELECT status FROM pet WHERE id = ?1", kBiscuit), "installed");
  // Installing must also leave exactly one runtime row for the pet.
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM pet_runtime WHERE pet_id = ?1", kBiscuit), "1");
  // This pet was not adopted in this test, so having no row is what stops it.
  EXPECT_EQ(h.error_text(h.call("install_account_pet", {{"petId", kPepper}, {"name", "P"}})),
            "Adopt this pet before using it on the desktop.");
}

// What the user set in the profile editor wins over the pet lists until the
// next edit; fields never edited still follow the list.
TEST(PetRecords, profile_edits_stay_through_list_syncs_and_the_list_fills_the_rest) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kMochi}}));  // listed: cat, british-shorthair, female
  std::string upper = kMochi;
  // The cast matters because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Reads by the original id, so a changed row proves that the upper-case id reached the same pet.
  const auto profile = [&] {
    return h.column("SELECT species || '/' || breed || '/' || sex FROM pet WHERE id = ?1", kMochi);
  };
  // As the editor saves it: the breed the pet has, the id in any letter case.
  Json save = {{"petId", upper}, {"name", "Momo"},  {"species", "dog"}, {"breed", "british-shorthair"},
               {"sex", "male"},  {"createdAtMs", 5}};
  ASSERT_TRUE(h.call("update_pet_profile", save)) << h.error_text(h.call("update_pet_profile", save));
  EXPECT_EQ(profile(), "dog/british-shorthair/male");

  // Plays a list update: takes the free items from the merged list, changes one breed, stores them
  // as the free list and syncs. Items of other packs are left out so that they do not move into
  // the free one. A failed assertion in here leaves only the lambda, not the test.
  const auto list_says = [&](const char* breed) {
    std::vector<library::DesktopPetListItem> free;
    for (auto item : library::merged_pet_list(*h.t.app)) {
      if (item.public_pack != "free") continue;
      if (item.id == kMochi) item.breed = breed;
      free.push_back(std::move(item));
    }
    library::replace_public_pet_list_cache(*h.t.app, library::PackTier::free, free);
    ASSERT_TRUE(library::sync_pets_from_list(*h.t.app));
  };
  list_says("scottish-fold");
  // The breed was saved with the value it already had, so it does not count as edited and follows
  // the list. Species and sex were changed and stay, though the list says cat and female.
  EXPECT_EQ(profile(), "dog/scottish-fold/male");

  // The next edit takes over, a cleared sex included.
  save["breed"] = "scottish-fold";
  // Leaving the sex out of the save clears it, and the sync must not fill it in again from the
  // list.
  save.erase("sex");
  ASSERT_TRUE(h.call("update_pet_profile", save));
  list_says("scottish-fold");
  EXPECT_EQ(h.column("SELECT species || '/' || COALESCE(sex, 'none') FROM pet WHERE id = ?1", kMochi), "dog/none");
}

TEST(PetRecords, listed_names_of_breeds_take_the_full_unicode_upper_case_of_each_first_letter) {
  // Hyphens become blanks and the first letter of each word goes to upper case, which can lengthen
  // the text: one sharp s becomes SS. Only hyphens leaves an empty name. A byte that is not UTF-8
  // is kept, and the word after it still gets its capital.
  const std::pair<const char*, const char*> cases[] = {
      {"british-shorthair", "British Shorthair"},
      {"\u00dfiberian", "SSiberian"},  // one letter, two in upper case
      {"\u03b5\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ae", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ae"},
      {"\u0570\u0561\u0575-\u0565\u0580", "\u0540\u0561\u0575 \u0535\u0580"},  // Armenian
      {"\u01c6ungla", "\u01c4ungla"},
      {"--", ""},
      {"\xff-cat", "\xff Cat"},  // not UTF-8: left as it is
  };
  for (const auto& [breed, name] : cases) {
    // The display name stays empty, so the name has to come from the breed.
    library::DesktopPetListItem item;
    item.species = "cat";
    item.breed = breed;
    EXPECT_EQ(library::list_item_display_name(item), name) << breed;
  }
}

TEST(PetRecords, private_playables_record_new_urls_and_never_report_skips_as_replaced) {
  LibraryHarness h;
  h.sign_in_ada();
  ASSERT_TRUE(h.call("refresh_pet_library"));
  auto none = h.call("sync_private_playables");
  ASSERT_TRUE(none) << h.error_text(none);
  EXPECT_EQ((*none)["replaced"], Json::array());

  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kClover}}));
  // Adoption stored the list's URLs: nothing to do.
  auto same = h.call("sync_private_playables");
  ASSERT_TRUE(same) << h.error_text(same);
  EXPECT_EQ((*same)["replaced"], Json::array());

  // A changed URL on an action without a loadable clip is recorded, not installed.
  ASSERT_TRUE(h.database().with_connection([](store::Connection& c) -> Result<> {
    // Changes one action of one pet, so the plan must hold exactly one job.
    c.exec(
        std::string(
            "UPDATE pet_action SET playable_zip_url = 'https://old/x.zip' WHERE action_key = 'tease' AND pet_id = '") +
        kClover + "'");
    return {};
  }));
  auto jobs = library::plan_private_playables(*h.t.app);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].action_key, "tease");
  EXPECT_FALSE((*jobs)[0].install);
  ASSERT_TRUE(h.call("sync_private_playables"));
  // The sync writes the list's URL over the old one even though nothing was installed.
  EXPECT_NE(h.column("SELECT playable_zip_url FROM pet_action WHERE action_key = 'tease' AND pet_id = ?1", kClover),
            "https://old/x.zip");

  // A busy action gets no job.
  auto& hooks = h.t.app->state().get<library::PlayableRefreshHooks>();
  hooks.action_busy = [](App&, const std::string&, const std::string&) -> Result<bool> { return true; };
  ASSERT_TRUE(h.database().with_connection([](store::Connection& c) -> Result<> {
    // Without a WHERE the URL changes in all rows, so an empty plan can only be due to the busy
    // answer.
    c.exec("UPDATE pet_action SET playable_zip_url = 'https://old/y.zip'");
    return {};
  }));
  auto busy = library::plan_private_playables(*h.t.app);
  // The hook is taken out before the assertion, which would leave the test on failure and skip
  // this line.
  hooks.action_busy = nullptr;
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->empty());
}

}  // namespace
}  // namespace quillow::testing
