#include "library_harness.h"

#include <auth/auth_controller.h>
#include <library/adoption.h>
#include <library/pet_avatar.h>
#include <library/pet_library.h>
#include <library/pet_list.h>
#include <library/pet_list_cache.h>
#include <library/pet_list_install.h>
#include <library/pet_list_sync.h>
#include <net/http_client.h>
#include <store/commands.h>
#include <store/pet_owner.h>
#include <store/pets.h>
#include <store/preferences.h>
#include <store/preferences_write.h>
#include <support/base64.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quillow::testing {
namespace {

// Keeps the order of the entries, so comparing the result also checks how the list is sorted. An
// entry whose id is missing or not a string makes the conversion throw and fails the test.
std::vector<std::string> ids_of(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["id"].get<std::string>());
  return out;
}

// For "free" this gives /assets/pet-packs/free-2.1.18.json. The version is part of the path, so
// rules and request lookups match only while the library asks for this same version.
std::string pack_path(const char* tier) { return std::string("/assets/pet-packs/") + tier + "-2.1.18.json"; }

TEST(LibraryService, refresh_lists_both_packs_and_keeps_them_in_the_cache_files) {
  LibraryHarness h;
  auto entries = h.call("refresh_pet_library");
  ASSERT_TRUE(entries) << h.error_text(entries);
  EXPECT_EQ(ids_of(*entries), (std::vector<std::string>{kMochi, kBiscuit, kPepper, kJuniper}));
  EXPECT_EQ((*entries)[0]["publicPack"], "free");
  EXPECT_EQ((*entries)[2]["publicPack"], "premium");
  EXPECT_EQ((*entries)[0]["playable"], true);
  // With no-cache, an HTTP cache between client and host must revalidate its copy before answering
  // with it.
  EXPECT_EQ(h.standin.requests_to(pack_path("free"))[0]["headers"]["cache-control"], "no-cache");

  // The files bring the lists back in a later run, offline.
  library::unload_public_pet_list_caches(*h.t.app);
  // The unload empties the lists held in memory, so the four merged entries can only come from the
  // files and show that both packs were written.
  EXPECT_TRUE(library::hydrate_public_pet_list_caches(*h.t.app));
  EXPECT_EQ(library::merged_pet_list(*h.t.app).size(), 4u);
}

TEST(LibraryService, pack_failures) {
  struct Case {
    const char* name;
    std::vector<Json> rules;
    bool signed_in;
    std::optional<std::vector<std::string>> ids;  // none: the refresh fails
    Json error;
    bool cached = false;  // a good refresh first fills the caches
    // The list a failure still brings: the account's own pets fetched in that run.
    std::optional<std::vector<std::string>> failure_ids = std::nullopt;
  };
  const Json free503 = {{"path", pack_path("free")}, {"status", 503}, {"body", "down"}};
  const Json premium503 = {{"path", pack_path("premium")}, {"status", 503}, {"body", "down"}};
  // The premium pack answers 500 in the cases where both packs fail, so the 503 expected there can
  // only be the free pack's error.
  const Json premium500 = {{"path", pack_path("premium")}, {"status", 500}};
  const Json free_to_http = {
      {"path", pack_path("free")}, {"status", 302}, {"headers", {{"Location", "http://example.invalid/free.json"}}}};
  const Json private500 = {{"path", "/api/desktop/private-pets"}, {"status", 500}};
  // clang-format off
  const Case cases[] = {
      {"premium fails: the free pack still lists", {premium503}, false, std::vector<std::string>{kMochi, kBiscuit}, {}},
      {"a redirect to plain http is not followed", {free_to_http}, false, std::vector<std::string>{kPepper, kJuniper}, {}},
      {"both fail signed out: the free pack's error shows", {free503, premium500}, false, std::nullopt,
       {{"kind", "http"}, {"status", 503}}},
      {"both fail and the private list fails", {free503, premium500, private500}, true, std::nullopt,
       {{"kind", "http"}, {"status", 503}}},
      // What the caches or the private list still give does not make a
      // refresh of neither pack a success.
      {"both fail, the private list lists", {free503, premium500}, true, std::nullopt,
       {{"kind", "http"}, {"status", 503}}, false, std::vector<std::string>{kClover}},
      {"both fail with the lists of an earlier refresh cached", {free503, premium500}, false, std::nullopt,
       {{"kind", "http"}, {"status", 503}}, true},
      {"both fail, cached packs and the private list", {free503, premium500}, true, std::nullopt,
       {{"kind", "http"}, {"status", 503}}, true,
       std::vector<std::string>{kMochi, kBiscuit, kPepper, kJuniper, kClover}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A new harness for each case keeps the rules, cached lists and sign-in of one case out of the
    // next.
    LibraryHarness h;
    if (c.signed_in) h.sign_in_ada();
    // This refresh has to run before the rules are added. Afterwards it would meet the same
    // failures and leave nothing in the caches.
    if (c.cached) {
      ASSERT_TRUE(h.call("refresh_pet_library")) << c.name;
    }
    for (const auto& rule : c.rules) h.standin.add_rule(rule);
    auto entries = h.call("refresh_pet_library");
    if (c.ids) {
      ASSERT_TRUE(entries) << c.name << ": " << h.error_text(entries);
      EXPECT_EQ(ids_of(*entries), *c.ids) << c.name;
    } else {
      ASSERT_FALSE(entries) << c.name;
      auto error = entries.error();
      // A failure can carry a pets list beside its kind and status. The list is read and then
      // erased, so the rest compares exactly with the expected error, and an absent list (nullopt)
      // stays distinct from an empty one.
      const auto pets = error.contains("pets") ? std::optional(ids_of(error["pets"])) : std::nullopt;
      error.erase("pets");
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_EQ(pets, c.failure_ids) << c.name;
    }
  }
}

TEST(LibraryService, a_failed_pack_keeps_its_last_good_list_and_file) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  const auto file = h.t.roaming() / "public-pets-cache.json";
  std::ifstream in(file);
  // The whole file is kept as text, since a rejected pack must leave the copy on disk unchanged as
  // well as the list in memory.
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  // The status is 200 and the JSON is well formed, so the pack fails on its content: its one entry
  // has nothing but an id. The refresh still succeeds, with the two free pets of the first refresh
  // among the four listed.
  h.standin.add_rule({{"path", pack_path("free")}, {"status", 200}, {"body", R"({"pets":[{"id":"x"}]})"}});
  auto entries = h.call("refresh_pet_library");
  ASSERT_TRUE(entries);
  EXPECT_EQ(ids_of(*entries).size(), 4u);
  std::ifstream again(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
}

TEST(LibraryService, private_list_joins_when_signed_in_and_a_401_signs_out_only_the_current_account) {
  LibraryHarness h;
  h.sign_in_ada();
  auto entries = h.call("refresh_pet_library");
  ASSERT_TRUE(entries) << h.error_text(entries);
  EXPECT_EQ(ids_of(*entries).back(), kClover);
  EXPECT_EQ(entries->back()["isPrivate"], true);

  // The rule answers a single request. The caller does not see the 401 itself: the refresh ends
  // the session first and then reports accountChanged.
  h.standin.add_rule({{"path", "/api/desktop/private-pets"}, {"status", 401}, {"times", 1}});
  auto refused = h.call("refresh_pet_library");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Json({{"kind", "accountChanged"}}));
  EXPECT_EQ(h.state().status, auth::AccountState::Status::signed_out);
  EXPECT_FALSE(h.auth->read_bearer());
  // The sign-out cleared the private list.
  auto after = h.call("refresh_pet_library");
  ASSERT_TRUE(after);
  EXPECT_EQ(ids_of(*after).size(), 4u);

  // A 401 that belongs to an earlier sign-in leaves the new one alone.
  h.sign_in_ada();
  // Subtracting 1 gives the generation that a request started before the latest sign-in would
  // carry. The call returns false and the session stays.
  EXPECT_FALSE(library::clear_session_if_current(*h.t.app, h.auth->generation() - 1));
  EXPECT_EQ(h.state().status, auth::AccountState::Status::signed_in);
}

TEST(LibraryService, catalog_actions_are_cached_per_generation_and_checked) {
  LibraryHarness h;
  EXPECT_EQ(h.call("fetch_catalog_actions", {{"petId", kMochi}}).error(), Json({{"kind", "notSignedIn"}}));
  h.sign_in_ada();

  std::string upper = kMochi;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id goes in upper case, in braces and padded with spaces. The entry returned, the query
  // sent to the service and the cache lookup further down all use the plain lower-case form.
  auto entry = h.call("fetch_catalog_actions", {{"petId", "  {" + upper + "} "}});
  ASSERT_TRUE(entry) << h.error_text(entry);
  EXPECT_EQ((*entry)["petId"], kMochi);
  EXPECT_EQ((*entry)["actions"][0]["key"], "chase_tail");
  EXPECT_EQ((*entry)["actions"][0]["latestTask"], nullptr);
  EXPECT_FALSE((*entry)["actions"][0]["generation"].contains("lastFramePose"));
  EXPECT_EQ(h.standin.requests_to("/api/desktop/catalog-actions").back()["query"]["petId"], kMochi);

  EXPECT_EQ(*h.call("read_catalog_actions_cache", {{"petId", std::string(" ") + kMochi}}), *entry);
  EXPECT_EQ(*h.call("read_catalog_actions_cache", {{"petId", kBiscuit}}), nullptr);
  // Nobody signs out here. Raising the generation is enough to make the stored entry unreadable,
  // which keeps the actions fetched in one session from being served in the next.
  h.auth->raise_generation();
  EXPECT_EQ(*h.call("read_catalog_actions_cache", {{"petId", kMochi}}), nullptr);

  // Builds an answer with a valid first action and a second one made from the arguments, so a
  // single bad action must reject the whole answer. The credits are pasted in as raw JSON, so
  // "2.5" arrives as a number and not as a string.
  const auto bad = [](const char* key, const char* credits) {
    return Json{
        {"path", "/api/desktop/catalog-actions"},
        {"times", 1},
        {"body",
         std::string(
             R"({"data":{"actions":[{"key":"wave_paw","credits":1,"labels":{"zh":"a","en":"b"},"generation":{"mode":"m","durationSec":1}},{"key":")") +
             key + R"(","credits":)" + credits +
             R"(,"labels":{"zh":"a","en":"b"},"generation":{"mode":"m","durationSec":1}}]}})"}};
  };
  // The first two pairs have a bad key with valid credits, the last two a key that passes with
  // negative or fractional credits, so each refusal has one cause.
  for (auto [key, credits] : {std::pair{"tease", "1"}, {"Wave", "1"}, {"ok_key", "-1"}, {"ok_key", "2.5"}}) {
    h.standin.add_rule(bad(key, credits));
    EXPECT_EQ(h.call("fetch_catalog_actions", {{"petId", kBiscuit}}).error(), Json({{"kind", "invalidResponse"}}))
        << key << " " << credits;
  }
  EXPECT_EQ(*h.call("read_catalog_actions_cache", {{"petId", kBiscuit}}), nullptr);  // nothing stored
  EXPECT_EQ(h.error_text(h.call("fetch_catalog_actions", {{"petId", "not-a-uuid"}})), "Invalid pet id: not-a-uuid");

  auto species = h.call("fetch_species_catalogs");
  ASSERT_TRUE(species) << h.error_text(species);
  EXPECT_EQ((*species)["dog"][0]["key"], "fetch_ball");
  h.standin.add_rule(
      {{"path", "/api/desktop/catalog-actions"},
       {"times", 1},
       {"body",
        R"({"data":{"species":{" Dog ":[{"key":"tease","credits":1,"labels":{"zh":"a","en":"b"},"generation":{"mode":"m","durationSec":1}},{"key":"roll","credits":1,"labels":{"zh":"a","en":"b"},"generation":{"mode":"m","durationSec":1}}],"rabbit":[]}}})"}});
  auto filtered = h.call("fetch_species_catalogs");
  ASSERT_TRUE(filtered);
  // Species catalogs are filtered where a single pet's actions are refused as a whole. The name "
  // Dog " becomes dog, its tease action is dropped, and rabbit, whose list is empty, disappears,
  // which leaves one species with one action.
  EXPECT_EQ(filtered->size(), 1u);
  EXPECT_EQ((*filtered)["dog"].size(), 1u);
  EXPECT_EQ((*filtered)["dog"][0]["key"], "roll");
}

// Hostile answers: nesting that would overflow the stack while the value
// is copied, and bodies that never end. Each fails as an invalid response
// once its cap is reached, and nothing of it is stored.
TEST(LibraryService, deep_or_endless_answers_fail_as_invalid_responses) {
  LibraryHarness h;
  h.sign_in_ada();
  ASSERT_TRUE(h.call("refresh_pet_library"));
  // The brackets come to 120000 bytes, far below the 2097152 byte cap on a service answer, and
  // they balance. What fails these answers is therefore the depth, not the size or the syntax.
  constexpr std::size_t kDeep = 60000;
  const std::string deep_task = std::string(kDeep, '[') + std::string(kDeep, ']');
  h.standin.add_rule({{"path", "/api/desktop/catalog-actions"},
                      {"times", 1},
                      {"body", R"({"data":{"actions":[{"key":"wave_paw","credits":1,"labels":{"zh":"a","en":"b"},)"
                               R"("generation":{"mode":"m","durationSec":1},"latestTask":)" +
                                   deep_task + "}]}}"}});
  EXPECT_EQ(h.call("fetch_catalog_actions", {{"petId", kMochi}}).error(), Json({{"kind", "invalidResponse"}}));
  EXPECT_EQ(*h.call("read_catalog_actions_cache", {{"petId", kMochi}}), nullptr);
  h.standin.add_rule({{"path", "/api/desktop/catalog-actions"},
                      {"times", 1},
                      {"body", R"({"data":{"species":{"cat":)" + deep_task + "}}}"}});
  EXPECT_EQ(h.call("fetch_species_catalogs").error(), Json({{"kind", "invalidResponse"}}));

  // Past the cap of a service answer: the page is told why.
  h.standin.add_rule(
      {{"path", "/api/desktop/catalog-actions"}, {"times", 1}, {"padTo", net::kServiceAnswerMaxBytes + 1}});
  // The body is one byte past the cap, the smallest size that must fail. The detail spells out 2 *
  // 1024 * 1024 in digits, so a change to the constant has to be made in this text too.
  EXPECT_EQ(h.call("fetch_catalog_actions", {{"petId", kMochi}}).error(),
            Json({{"kind", "invalidResponse"}, {"detail", "answer larger than 2097152 bytes"}}));

  // Pet lists stop being read at their own cap, the lists in hand stay.
  constexpr std::size_t kEndless = 800u * 1024 * 1024;
  // The earlier count is subtracted below so that only the two list streams are measured. Each
  // offers 800 MiB, and together they must stay under kEndless / 8, which is 100 MiB.
  const auto before = h.standin.streamed_bytes();
  h.standin.add_rule({{"path", pack_path("free")}, {"times", 1}, {"body", R"({"pets":[)"}, {"streamBytes", kEndless}});
  // The fetch functions are called directly because a refresh would succeed with the other pack
  // and the cached list, and so hide this error.
  EXPECT_EQ(library::fetch_public_pack_list(*h.t.app, library::PackTier::free).error(),
            library::PetListSyncError::invalid_response());
  h.standin.add_rule(
      {{"path", "/api/desktop/private-pets"}, {"times", 1}, {"body", R"({"pets":[)"}, {"streamBytes", kEndless}});
  EXPECT_EQ(library::fetch_private_pet_list(*h.t.app, *h.auth->read_bearer(), h.auth->generation()).error(),
            library::PetListSyncError::invalid_response());
  // Socket buffers hold a few MiB more than the client took; not the whole stream.
  EXPECT_LT(h.standin.streamed_bytes() - before, kEndless / 8);
  // The five are the four pack pets and Ada's private one, all from the refresh at the start of
  // the test.
  EXPECT_EQ(library::merged_pet_list(*h.t.app).size(), 5u);
}

TEST(LibraryService, adoption_writes_the_pet_its_batch_and_its_avatar) {
  LibraryHarness h;
  // With no list fetched yet, a well-formed id is reported as not found. After the refresh,
  // "mochi" gets a different error because it is not an id at all.
  EXPECT_EQ(h.error_text(h.call("adopt_pet", {{"petId", kMochi}})),
            "Pet not found in the library; refresh the pet list while online.");
  ASSERT_TRUE(h.call("refresh_pet_library"));
  EXPECT_EQ(*h.call("pet_needs_adoption", {{"petId", kMochi}}), true);
  EXPECT_EQ(h.error_text(h.call("adopt_pet", {{"petId", "mochi"}})), "Invalid pet id");

  // Both values carry stray spaces: the id must still match the library entry, and the name must
  // be stored as "Momo".
  auto adopted = h.call("adopt_pet", {{"petId", std::string(" ") + kMochi + " "}, {"name", "  Momo "}});
  ASSERT_TRUE(adopted) << h.error_text(adopted);
  EXPECT_EQ((*adopted)["petId"], kMochi);
  const auto& batch = (*adopted)["basicsBatch"];
  EXPECT_EQ(batch["clipKeys"], Json({"sit_idle", "sleep_loop", "typing", "hide_seek", "lick_paw", "look_around",
                                     "scratch", "happy_squint", "tongue_boop", "tease"}));
  EXPECT_EQ(batch["status"], "active");
  EXPECT_EQ(batch["itemResults"]["tease"], "pending");
  // A UUID in its hyphenated form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(batch["batchId"].get<std::string>().size(), 36u);

  EXPECT_EQ(h.column("SELECT name FROM pet WHERE id = ?1", kMochi), "Momo");
  EXPECT_EQ(h.column("SELECT status FROM pet WHERE id = ?1", kMochi), "adopted");
  EXPECT_EQ(h.column("SELECT default_action_id FROM pet WHERE id = ?1", kMochi), "sit_idle");
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM pet_runtime WHERE pet_id = ?1", kMochi), "1");
  // Ten rows match the ten clip keys of the batch, and the condition in the query requires each of
  // them to have a download URL.
  EXPECT_EQ(h.column("SELECT COUNT(*) FROM pet_action WHERE pet_id = ?1 AND playable_zip_url IS NOT NULL", kMochi),
            "10");
  // The avatar step runs on after adopt_pet has returned. Without this wait, the checks on the
  // file and the row would race with it.
  ASSERT_TRUE(library::wait_for_pet_avatar_steps(*h.t.app, std::chrono::seconds(30)));
  EXPECT_EQ(h.column("SELECT avatar_url FROM pet WHERE id = ?1", kMochi), "NULL");
  const auto avatar = h.pets() / kMochi / "avatar.png";
  ASSERT_TRUE(std::filesystem::is_regular_file(avatar));
  EXPECT_NE(h.column("SELECT pet_config FROM pet WHERE id = ?1", kMochi).find(avatar.string()), std::string::npos);
  EXPECT_EQ(*h.call("pet_needs_adoption", {{"petId", kMochi}}), false);

  // Again: the stored batch as the page left it, no second one.
  auto page_batch = batch;
  // These edits mark the stored batch. A newly made one would have its own batchId and lack the
  // edits, so equality with page_batch shows that the second adoption returned the saved batch.
  page_batch["itemResults"]["sit_idle"] = "done";
  page_batch["currentClipKey"] = "sleep_loop";
  ASSERT_TRUE(h.call("save_adoption_basics_batch", {{"batch", page_batch}}));
  auto again = h.call("adopt_pet", {{"petId", kMochi}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["basicsBatch"], page_batch);
  // The second adoption passes no name, and it must not put the list's display name in place of
  // the one chosen earlier.
  EXPECT_EQ(h.column("SELECT name FROM pet WHERE id = ?1", kMochi), "Momo");
  std::string upper = kMochi;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*h.call("get_adoption_basics_batch", {{"petId", upper}}), page_batch);
}

// However a list writes a pet's id, the program knows one pet by one id: one
// library entry beside its local row, adoption and the row's later syncs
// by that id, and the active pet stored the same way.
TEST(LibraryService, pet_ids_in_any_uuid_form_are_one_canonical_pet) {
  struct Case {
    const char* listed;
    const char* canonical;
  };
  const Case cases[] = {
      {"CCCCCCCC-0000-4000-8000-00000000000A", "cccccccc-0000-4000-8000-00000000000a"},
      {"{dddddddd-0000-4000-8000-00000000000b}", "dddddddd-0000-4000-8000-00000000000b"},
      {"{EEEEEEEE-0000-4000-8000-00000000000C}", "eeeeeeee-0000-4000-8000-00000000000c"},
      {"urn:uuid:ffffffff-0000-4000-8000-00000000000d", "ffffffff-0000-4000-8000-00000000000d"},
      {"AaAaAaAa00004000800000000000000E", "aaaaaaaa-0000-4000-8000-00000000000e"},
      {"bbbbbbbb-0000-4000-8000-00000000000f", "bbbbbbbb-0000-4000-8000-00000000000f"},
  };
  LibraryHarness h;
  auto path = library::public_pet_list_cache_path(*h.t.app, library::PackTier::free);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  // Writes the free pack's cache file in place of a download and reloads it, so each pet arrives
  // with its id spelled exactly as in the table. A failed ASSERT in here returns from the lambda
  // only; the test itself goes on.
  auto write_list = [&](const char* breed) {
    std::string pets;
    for (const auto& c : cases) {
      if (!pets.empty()) pets += ",";
      pets += std::string(R"({"id":")") + c.listed + R"(","displayName":"Pet","species":"cat","breed":")" + breed +
              R"(","actions":[{"actionKey":"sit_idle"}]})";
    }
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the reload reads it.
    std::ofstream(*path, std::ios::trunc) << R"({"pets":[)" + pets + "]}";
    library::unload_public_pet_list_caches(*h.t.app);
    ASSERT_TRUE(library::hydrate_public_pet_list_caches(*h.t.app));
  };
  write_list("tabby");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    EXPECT_EQ(*h.call("pet_needs_adoption", {{"petId", c.canonical}}), true);
    auto adopted = h.call("adopt_pet", {{"petId", c.canonical}});
    ASSERT_TRUE(adopted) << h.error_text(adopted);
    // Before the adoption the question used the canonical id; now it uses the listed spelling.
    // Both must lead to the same row for the answer to change from true to false.
    EXPECT_EQ(*h.call("pet_needs_adoption", {{"petId", c.listed}}), false);

    ASSERT_TRUE(store::patch_preferences(*h.t.app, Json{{"activePetId", c.listed}}, {}, {}));
    auto preferences = store::load_preferences(h.database());
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->active_pet_id, c.canonical);
  }
  std::vector<std::string> listed, installed;
  for (const auto& entry : library::visible_pet_library(*h.t.app)) listed.push_back(entry.id);
  auto rows = store::list_active_pet_ids(h.database());
  ASSERT_TRUE(rows);
  installed = *rows;
  // Sorting takes the order out of the comparison but keeps duplicates. A pet listed once from the
  // pack and again from its row would make the lists differ.
  std::sort(listed.begin(), listed.end());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(listed, installed);

  // A later list reaches every row.
  write_list("siamese");
  // Only the breed has changed in the file, and its ids are still in their odd spellings. A row
  // the sync failed to match by canonical id would not turn to siamese.
  ASSERT_TRUE(library::sync_pets_from_list(*h.t.app));
  for (const auto& c : cases)
    EXPECT_EQ(h.column("SELECT breed FROM pet WHERE id = ?1", c.canonical), "siamese") << c.listed;
}

// A private pet is marked with the account that adopted it, the mark
// outlasts list syncs, and the pet lists while its owner or nobody is signed
// in, never for another account; the row stays meanwhile. Public pets and
// pets adopted before owners were recorded list for everyone.
TEST(LibraryService, an_adopted_private_pet_lists_only_for_its_owner_or_nobody) {
  LibraryHarness h;
  // The harness constructor registers the library's commands; this test adds the store's to the
  // same router for list_installed_pets.
  store::register_commands(h.router, {});
  h.sign_in_ada();
  ASSERT_TRUE(h.call("refresh_pet_library"));
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kClover}}));
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kMochi}}));
  constexpr const char* kUnowned = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b99";
  ASSERT_TRUE(h.database().with_connection([&](store::Connection& c) -> Result<> {
    // The row goes straight into the table with no pet_config given, so no owner is recorded, as
    // for a pet adopted before owners existed.
    SQLite::Statement insert(
        c, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Old', 'adopted', 1, 1)");
    insert.bind(1, std::string(kUnowned));
    insert.exec();
    return {};
  }));
  // The sync runs between the adoptions and the owner checks, so those checks read the rows as a
  // sync leaves them.
  ASSERT_TRUE(library::sync_pets_from_list(*h.t.app));
  const auto owner = [&](const char* id) {
    auto config = h.column("SELECT pet_config FROM pet WHERE id = ?1", id);
    // The column helper returns the text "NULL" for a NULL value, so it is turned back into
    // nullopt before the owner is read.
    return store::read_pet_owner(config == "NULL" ? std::nullopt : std::optional<std::string>(config));
  };
  EXPECT_EQ(owner(kClover), std::optional<std::string>("user-ada"));
  EXPECT_EQ(owner(kMochi), std::nullopt);

  const auto installed = [&] {
    std::vector<std::string> ids;
    auto pets = h.call("list_installed_pets");
    // An ASSERT macro cannot be used in a lambda that returns a value. A failed call is recorded
    // and gives an empty list, which then fails the comparison too.
    EXPECT_TRUE(pets) << h.error_text(pets);
    if (pets) {
      for (const auto& pet : *pets) ids.push_back(pet["petId"].get<std::string>());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Both lists are written in sorted order, to match the sort in the lambda: the three ids differ
  // only in their last two characters, 01, 05 and 99.
  const std::vector<std::string> all{kMochi, kClover, kUnowned};
  const std::vector<std::string> without_clover{kMochi, kUnowned};
  const auth::SessionUser ada{"user-ada", "Ada Quill", "ada@example.test", {}, {}};
  const auth::SessionUser bo{"user-bo", "Bo", "bo@example.test", {}, {}};
  const struct {
    const char* account;
    auth::AccountState state;
    std::vector<std::string> listed;
  } cases[] = {
      {"Ada", auth::AccountState::signed_in(ada), all},
      {"signed out", auth::AccountState::signed_out(), all},
      {"offline, not yet verified", auth::AccountState::offline_pending(ada), all},
      {"signing in", auth::AccountState::signing_in("Waiting for the browser"), all},
      {"Bo", auth::AccountState::signed_in(bo), without_clover},
      {"Ada again", auth::AccountState::signed_in(ada), all},
  };
  for (const auto& c : cases) {
    // The states are applied in turn to one database. Ada's second turn comes after Bo's, so it
    // shows that hiding the pet from Bo took nothing away from her.
    auth::set_account_state_gated(*h.t.app, *h.auth, c.state);
    EXPECT_EQ(installed(), c.listed) << c.account;
    EXPECT_EQ(h.column("SELECT status FROM pet WHERE id = ?1", kClover), "adopted") << c.account;
  }
}

// The adoption answers once its rows are written; its avatar follows, is
// announced when recorded, and no list sync puts the remote URL back in
// front of the stored file.
TEST(LibraryService, an_adoption_answers_before_its_avatar_and_the_stored_avatar_outlasts_the_list_url) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  const auto avatar_path = std::string("/assets/avatars/") + kBiscuit + ".png";
  h.standin.add_rule({{"path", avatar_path}, {"hang", 60}, {"times", 1}});
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kBiscuit}}));
  EXPECT_EQ(h.column("SELECT status FROM pet WHERE id = ?1", kBiscuit), "adopted");
  // The image host has the request and does not answer; the adoption did.
  ASSERT_TRUE(eventually([&] { return h.standin.requests_to(avatar_path).size() == 1; }));
  // A wait of zero only asks whether the step is done, and false means it is still running.
  // Stopping it must then leave no partial file behind.
  EXPECT_FALSE(library::wait_for_pet_avatar_steps(*h.t.app, std::chrono::milliseconds(0)));
  library::stop_pet_avatar_steps(*h.t.app);
  EXPECT_FALSE(std::filesystem::exists(h.pets() / kBiscuit / "avatar.png"));

  // The pet is already adopted, but the stopped step left it without an avatar, so adopting it
  // again starts the download anew.
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kBiscuit}}));
  ASSERT_TRUE(library::wait_for_pet_avatar_steps(*h.t.app, std::chrono::seconds(30)));
  EXPECT_TRUE(std::filesystem::is_regular_file(h.pets() / kBiscuit / "avatar.png"));
  std::vector<Json> announced;
  for (const auto& e : h.t.shell.events()) {
    if (e.name == "list-install-progress") announced.push_back(e.payload);
  }
  // The events cover both adoptions. Exactly one is expected, because the step that was stopped
  // recorded no avatar and so must not announce one.
  EXPECT_EQ(announced, (std::vector<Json>{{{"petId", kBiscuit}, {"stage", "avatar"}}}));

  ASSERT_TRUE(h.call("refresh_pet_library"));
  EXPECT_EQ(h.column("SELECT avatar_url FROM pet WHERE id = ?1", kBiscuit), "NULL");
}

TEST(LibraryService, batch_commands_use_one_canonical_key) {
  LibraryHarness h;
  std::string upper = kBiscuit;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The batch is saved under an upper-case id with spaces and read back by kBiscuit. The petId
  // inside the returned batch is canonical too, so the content is rewritten along with the key.
  const Json batch = {{"batchId", "b"},
                      {"petId", " " + upper + " "},
                      {"clipKeys", {"tease"}},
                      {"currentClipKey", nullptr},
                      {"itemResults", {{"tease", "skippedNoVideo"}}},
                      {"status", "failed"},
                      {"createdAtMs", 5}};
  ASSERT_TRUE(h.call("save_adoption_basics_batch", {{"batch", batch}}));
  auto read = h.call("get_adoption_basics_batch", {{"petId", kBiscuit}});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["petId"], kBiscuit);
  EXPECT_EQ((*read)["itemResults"]["tease"], "skippedNoVideo");
  EXPECT_EQ(*h.call("get_adoption_basics_batch", {{"petId", kMochi}}), nullptr);
  EXPECT_EQ(h.error_text(h.call("get_adoption_basics_batch", {{"petId", "x"}})), "Invalid pet id");
  auto bad = batch;
  // The status is the only difference from the batch accepted above, so the refusal must come from
  // the value "paused".
  bad["status"] = "paused";
  EXPECT_FALSE(h.call("save_adoption_basics_batch", {{"batch", bad}}));
}

TEST(LibraryService, avatar_downloads_are_limited_and_checked) {
  LibraryHarness h;
  const std::string base = h.standin.https_base();
  // The body is the 8-byte PNG signature and 100 bytes of filler, 108 in all. The download accepts
  // it, so a test needs no picture that can be decoded.
  const std::string png(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p'));
  struct Case {
    const char* name;
    Json rule;
    std::string url;
    std::string expected;  // "" : succeeds
  };
  const Case cases[] = {
      {"plain image",
       {{"path", "/a/ok.png"}, {"bodyBase64", base64(png)}, {"contentType", "image/png"}},
       "/a/ok.png",
       ""},
      {"http first URL", {}, "http://127.0.0.1:1/a.png", "avatar download needs https"},
      {"redirect to an untrusted host",
       {{"path", "/a/r.png"}, {"status", 302}, {"headers", {{"Location", "https://cdn.example.invalid/x.png"}}}},
       "/a/r.png",
       "redirect to untrusted host cdn.example.invalid"},
      {"redirect to plain http",
       {{"path", "/a/h.png"}, {"status", 301}, {"headers", {{"Location", "http://127.0.0.1:9/x.png"}}}},
       "/a/h.png",
       "avatar download needs https"},
      {"304 without Location", {{"path", "/a/n.png"}, {"status", 304}}, "/a/n.png", "redirect missing Location"},
      {"empty", {{"path", "/a/e.png"}, {"body", ""}}, "/a/e.png", "download is empty"},
      {"404", {{"path", "/a/m.png"}, {"status", 404}}, "/a/m.png", "download HTTP 404 Not Found"},
      {"redirect loop",
       {{"path", "/a/loop.png"}, {"status", 302}, {"headers", {{"Location", "/a/loop.png"}}}},
       "/a/loop.png",
       "too many redirects"},
  };
  for (const auto& c : cases) {
    if (!c.rule.is_null()) h.standin.add_rule(c.rule);
    const auto url = c.url.starts_with("/") ? base + c.url : c.url;
    // The https rule applies to the first URL and to a redirect target alike, with the same error
    // text. The loop case has a relative Location, which must be resolved against the current URL
    // for the redirects to run out.
    auto got = library::download_avatar(url);
    if (c.expected.empty()) EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error());
    else EXPECT_EQ(got ? std::string("(ok)") : got.error(), c.expected) << c.name;
  }

  // Trusted CDN hosts: trimmed, empty entries dropped.
  h.t.env.set("QUILLOW_PUBLIC_CDN_HOSTS", " cdn.example.invalid ,, other.example ");
  EXPECT_EQ(library::trusted_avatar_hosts(),
            (std::vector<std::string>{"127.0.0.1", "cdn.example.invalid", "other.example"}));
}

// An avatar streamed without a length is cut off once it passes 5 MiB,
// not read to its end.
TEST(LibraryService, an_avatar_streaming_past_5_mib_without_a_length_is_cut_off) {
  LibraryHarness h;
  const std::string png_head("\x89PNG\r\n\x1a\n", 8);
  constexpr std::size_t kStream = 64 * 1024 * 1024;
  h.standin.add_rule(
      {{"path", "/a/exact.png"}, {"bodyBase64", base64(png_head)}, {"streamBytes", library::kMaxAvatarDownloadBytes}});
  auto exact = library::download_avatar(h.standin.https_base() + "/a/exact.png");
  ASSERT_TRUE(exact) << exact.error();
  // The limit is inclusive: a body of exactly kMaxAvatarDownloadBytes is returned whole. The size
  // also shows that streamBytes counts the signature as part of the total.
  EXPECT_EQ(exact->size(), library::kMaxAvatarDownloadBytes);

  // The counter already includes the exact download, so it is read again here. The endless stream
  // offers 64 MiB and must stop below half of that, 32 MiB.
  const auto before = h.standin.streamed_bytes();
  h.standin.add_rule({{"path", "/a/endless.png"}, {"bodyBase64", base64(png_head)}, {"streamBytes", kStream}});
  auto endless = library::download_avatar(h.standin.https_base() + "/a/endless.png");
  EXPECT_EQ(endless ? std::string("(ok)") : endless.error(), "avatar exceeds size limit");
  // Socket buffers hold a few MiB more than the client took; not the whole stream.
  EXPECT_LT(h.standin.streamed_bytes() - before, kStream / 2);
}

TEST(LibraryService, the_avatar_step_keeps_only_images_of_the_named_kind_up_to_5_mib) {
  LibraryHarness h;
  ASSERT_TRUE(h.call("refresh_pet_library"));
  const std::string png_head("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* pet;
    std::string body;
    std::size_t size;
    bool saved;
  };
  // Five MiB is 5242880 bytes and is saved, while one byte more is not. The last body is tiny and
  // has a size of 0 to pad to, so it is refused for its content, which does not fit the .png name.
  const Case cases[] = {
      {kBiscuit, png_head, 5 * 1024 * 1024, true},
      {kPepper, png_head, 5 * 1024 * 1024 + 1, false},
      {kJuniper, "GIF89a not a png", 0, false},
  };
  for (const auto& c : cases) {
    h.standin.add_rule({{"path", std::string("/assets/avatars/") + c.pet + ".png"},
                        {"bodyBase64", base64(c.body)},
                        {"padTo", c.size}});
    ASSERT_TRUE(h.call("adopt_pet", {{"petId", c.pet}})) << c.pet;  // the avatar never fails the adoption
    ASSERT_TRUE(library::wait_for_pet_avatar_steps(*h.t.app, std::chrono::seconds(30)));
    EXPECT_EQ(std::filesystem::exists(h.pets() / c.pet / "avatar.png"), c.saved) << c.pet;
    // SQLite returns 1 or 0 for IS NULL. A saved file clears the remote URL, and a refused image
    // leaves the URL in the row.
    EXPECT_EQ(h.column("SELECT avatar_url IS NULL FROM pet WHERE id = ?1", c.pet), c.saved ? "1" : "0") << c.pet;
  }
  // A file already there is recorded without a download, whatever the URL.
  std::filesystem::create_directories(h.pets() / kMochi);
  // The name ends in .jpg although the image served for this pet would be a .png, and the first
  // three bytes of a JPEG are enough for the step to take the file over.
  std::ofstream(h.pets() / kMochi / "avatar.jpg") << "\xFF\xD8\xFF";
  ASSERT_TRUE(h.call("adopt_pet", {{"petId", kMochi}}));
  ASSERT_TRUE(library::wait_for_pet_avatar_steps(*h.t.app, std::chrono::seconds(30)));
  EXPECT_TRUE(h.standin.requests_to(std::string("/assets/avatars/") + kMochi + ".png").empty());
  EXPECT_NE(h.column("SELECT pet_config FROM pet WHERE id = ?1", kMochi).find("avatar.jpg"), std::string::npos);
}

}  // namespace
}  // namespace quillow::testing
