#include "library_harness.h"

#include <library/private_playable_refresh.h>

#include <gtest/gtest.h>

namespace quillow::testing {
namespace {

TEST(PetRecords, profile_updates_validate_before_writing) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kMochi}}));
  const auto profile = [](Json changes) {
    Json args = {{"petId", kMochi}, {"name", "Momo"}, {"species", "cat"}, {"createdAtMs", 5}};
    args.update(changes);
    return args;
  };
  struct Case {
    Json changes;
    std::string error;
  };
  const Case cases[] = {
      {{{"petId", " "}}, "No pet is selected"},
      {{{"petId", "nope"}}, "Unknown pet id: nope"},
      {{{"petId", kBiscuit}}, "Adopt this pet before using it on the desktop."},
      {{{"name", "  "}}, "Name cannot be empty."},
      {{{"createdAtMs", 0}}, "Invalid date."},
      {{{"species", "fox"}}, "Species must be cat or dog."},
      {{{"sex", "other"}}, "Sex must be male or female."},
  };
  for (const auto& c : cases) EXPECT_EQ(h.error_text(h.call("update_pet_profile", profile(c.changes))), c.error) << c.changes;
  EXPECT_FALSE(h.call("update_pet_profile", profile({{"createdAtMs", 1.5}})));  // not an integer

  ASSERT_TRUE(h.call("update_pet_profile", profile({{"species", " Dog "}, {"sex", "FEMALE"}, {"breed", "Maine Coon"}})));
  EXPECT_EQ(h.column("SELECT species || '/' || sex || '/' || breed || '/' || created_at FROM pet WHERE id = ?1", kMochi),
            "dog/female/Maine Coon/5");
  ASSERT_TRUE(h.call("update_pet_profile", profile({{"breed", "  "}})));
  EXPECT_EQ(h.column("SELECT breed FROM pet WHERE id = ?1", kMochi), "NULL");

  // Renaming needs an installed pet; an adopted one is not.
  EXPECT_EQ(h.error_text(h.call("set_pet_display_name", {{"petId", kMochi}, {"name", "X"}})),
            std::string("Online pet package ") + kMochi + " is not installed");
}

TEST(PetRecords, account_pets_install_only_for_the_signed_in_account) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kBiscuit}}));
  const Json args = {{"petId", kBiscuit}, {"name", " Bis "}, {"species", "dog"}};
  EXPECT_EQ(h.error_text(h.call("install_account_pet", args)), "Not signed in.");
  h.sign_in_ada();
  auto installed = h.call("install_account_pet", args);
  ASSERT_TRUE(installed) << h.error_text(installed);
  EXPECT_EQ((*installed)["name"], "Bis");
  EXPECT_EQ(h.column("SELECT status FROM pet WHERE id = ?1", kBiscuit), "installed");
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM pet_runtime WHERE pet_id = ?1", kBiscuit), "1");
  EXPECT_EQ(h.error_text(h.call("install_account_pet", {{"petId", kPepper}, {"name", "P"}})),
            "Adopt this pet before using it on the desktop.");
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
    c.exec(std::string("UPDATE pet_action SET playable_zip_url = 'https://old/x.zip' WHERE action_key = 'tease' AND pet_id = '") +
           kClover + "'");
    return {};
  }));
  auto jobs = library::plan_private_playables(*h.t.app);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].action_key, "tease");
  EXPECT_FALSE((*jobs)[0].install);
  ASSERT_TRUE(h.call("sync_private_playables"));
  EXPECT_NE(h.column("SELECT playable_zip_url FROM pet_action WHERE action_key = 'tease' AND pet_id = ?1", kClover),
            "https://old/x.zip");

  // A busy action gets no job.
  library::set_playable_refresh_hooks({.action_busy = [](App&, const std::string&, const std::string&) -> Result<bool> {
    return true;
  }});
  ASSERT_TRUE(h.database().with_connection([](store::Connection& c) -> Result<> {
    c.exec("UPDATE pet_action SET playable_zip_url = 'https://old/y.zip'");
    return {};
  }));
  auto busy = library::plan_private_playables(*h.t.app);
  library::set_playable_refresh_hooks({});
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->empty());
}

}  // namespace
}  // namespace quillow::testing
