/*
 * Checks the ground the other store code stands on: pet ids in canonical form, the folder that
 * belongs to an id, the pet rows with their status, and the desktop part of the pet_config
 * document. Ids are parsed first, and folders and rows are then found by the canonical text. The
 * configuration is read leniently and merged strictly, and the last test shows both at work when
 * an account install updates an existing pet. Stores and folders are made anew inside the tests,
 * so nothing carries over between them.
 */
#include "store_test_support.h"

#include <store/pet_id.h>
#include <store/pets.h>

namespace quillow::store::testing {
namespace {

TEST(PetIds, every_standard_form_normalises_to_the_canonical_text) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const char* form : {"0f8fad5b-d9cb-469f-a165-70867728950e", "  0F8FAD5BD9CB469FA16570867728950E \t",
                           "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "\u30000f8fad5b-d9cb-469f-A165-70867728950e"}) {
    auto id = normalize_pet_id(form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(*id, canonical);
  }
  // Near misses: 35 characters, a letter g as the last digit, a path after the id, a plus for a
  // dash and an unclosed brace. The one beginning with "../" has 36 characters like a dashed id,
  // so a check of the length alone would let it through. Errors quote the trimmed text.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "Invalid pet id: "},
      {"  mochi  ", "Invalid pet id: mochi"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "Invalid pet id: 0f8fad5b-d9cb-469f-a165-70867728950"},
      {"0f8fad5bd9cb469fa16570867728950g", "Invalid pet id: 0f8fad5bd9cb469fa16570867728950g"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e/..", "Invalid pet id: 0f8fad5b-d9cb-469f-a165-70867728950e/.."},
      {"../0f8fad5b-d9cb-469f-a165-708677289", "Invalid pet id: ../0f8fad5b-d9cb-469f-a165-708677289"},
      {"0f8fad5b+d9cb-469f-a165-70867728950e", "Invalid pet id: 0f8fad5b+d9cb-469f-a165-70867728950e"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", "Invalid pet id: {0f8fad5b-d9cb-469f-a165-70867728950e"},
  };
  for (const auto& [text, error] : refused) {
    auto id = normalize_pet_id(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error(), error);
  }
}

TEST(PetIds, the_command_check_gives_the_canonical_id) {
  // Commands use this check. It gives the same canonical id as normalize_pet_id but has its own
  // messages, one for blank text and one for text that is no id.
  EXPECT_EQ(require_pet_id("  0F8FAD5BD9CB469FA16570867728950E "), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(require_pet_id(" \t ").error(), "No pet is selected");
  EXPECT_EQ(require_pet_id(" mochi ").error(), "Unknown pet id: mochi");
}

TEST(PetFolders, pet_folder_lies_in_the_pets_folder_and_never_falls_back) {
  StoreApp s;
  auto id = PetId::parse(kPetA).value();
  auto folder = pets_dir_path(*s.t.app, id);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, s.pets() / kPetA);
  // Asking for the path creates the shared pets folder but not the folder of the pet, so callers
  // that write there must create it themselves.
  EXPECT_TRUE(std::filesystem::is_directory(s.pets()));
  EXPECT_FALSE(std::filesystem::exists(*folder));

  TestApp broken;
  // A plain file where the pets folder belongs makes it impossible to create. The call must report
  // this and not hand out some other location.
  write_file(broken.roaming() / "pets", "not a folder");
  auto refused = pets_dir_path(*broken.app, id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("pets"), std::string::npos) << refused.error();
}

TEST(PetFolders, staging_sweep_removes_only_staging_entries_and_follows_no_link) {
  TempDir dir;
  const auto pet = dir.path() / "pet";
  const auto outside = dir.path() / "outside";
  write_file(outside / "keep.txt", "mine");
  // Staging entries begin with ".zip-" or ".extract-", and the dash and the leading dot both
  // matter: ".zip" and "zip-1234" further down have to stay.
  write_file(pet / ".zip-1234", "zip");
  write_file(pet / ".extract-1234" / "tease" / "0000.webp", "frame");
  write_file(pet / ".zip" / "inner", "x");
  write_file(pet / "zip-1234", "x");
  write_file(pet / "tease" / "manifest.json", "{}");
  write_file(pet / ".webp-1", "left for its own sweep");
  // The links carry staging names, so they are removed themselves, while the file they lead to
  // must remain.
  std::filesystem::create_directory_symlink(outside, pet / ".extract-link");
  std::filesystem::create_symlink(outside / "keep.txt", pet / ".zip-link");

  remove_staging_leftovers(pet);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(pet)) left.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".webp-1", ".zip", "tease", "zip-1234"}));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));

  // A pet folder that is a link elsewhere is not swept at all.
  write_file(outside / ".zip-9", "not ours");
  std::filesystem::create_directory_symlink(outside, dir.path() / "linked-pet");
  remove_staging_leftovers(dir.path() / "linked-pet");
  EXPECT_TRUE(std::filesystem::exists(outside / ".zip-9"));
  // A folder that does not exist is accepted quietly; the sweep has nothing to do.
  remove_staging_leftovers(dir.path() / "missing");
}

TEST(PetRecords, active_pets_come_newest_first_then_by_id) {
  StoreApp s;
  // Pets a and c share the time 10 and are ordered by id, after b with 20. The archived pet is the
  // newest and is still left out. The listing takes the ids as they are stored, even though these
  // are no UUIDs.
  s.add_pet("c", "C", "adopted", 10);
  s.add_pet("b", "B", "installed", 20);
  s.add_pet("a", "A", "installing", 10);
  s.add_pet("d", "D", "archived", 30);
  EXPECT_EQ(list_active_pet_ids(s.database()), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(PetRecords, status_lookups_by_status) {
  // Active and installed are separate questions: an adopted pet is active without being installed,
  // and one still installing counts as both.
  struct Case {
    std::string status;
    bool active, installed;
  };
  for (const auto& c : std::vector<Case>{{"adopted", true, false},
                                         {"installed", true, true},
                                         {"installing", true, true},
                                         {"archived", false, false}}) {
    StoreApp s;
    s.add_pet(kPetA, "Mochi", c.status, 1);
    // Ids are looked up in their canonical form, whatever form the caller used.
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(read_pet_status(s.database(), upper), c.active) << c.status;
    EXPECT_EQ(is_pet_installed(s.database(), upper), c.installed) << c.status;
    // Holds for the archived pet as well, so this check asks whether the pet has a row and does
    // not look at its status.
    EXPECT_TRUE(require_adopted_pet(s.database(), kPetA)) << c.status;
    EXPECT_TRUE(pet_exists(s.connection(), PetId::parse(upper).value()).value());
  }
  StoreApp s;
  // A well-formed id without a row is a plain "no". Blank and malformed ids are errors instead.
  EXPECT_EQ(read_pet_status(s.database(), kPetB), false);
  EXPECT_EQ(read_pet_status(s.database(), " ").error(), "No pet is selected");
  EXPECT_EQ(read_pet_status(s.database(), "mochi").error(), "Unknown pet id: mochi");
  EXPECT_EQ(require_adopted_pet(s.database(), "  ").error(), "Invalid pet id");
  EXPECT_EQ(require_adopted_pet(s.database(), kPetB).error(), "Adopt this pet before using it on the desktop.");
  // A malformed id gets the same message as an unknown pet here; only blank text has a message of
  // its own.
  EXPECT_EQ(require_adopted_pet(s.database(), "mochi").error(), "Adopt this pet before using it on the desktop.");
  // This lookup answers with a bare bool, so a malformed id and a closed database both come out as
  // false. Callers that must tell these apart need read_pet_status, which returns the error.
  EXPECT_FALSE(is_pet_installed(s.database(), "mochi"));
  ASSERT_TRUE(close_database_for_update(s.database()));
  EXPECT_FALSE(is_pet_installed(s.database(), kPetA));
  EXPECT_EQ(read_pet_status(s.database(), kPetA).error(), "database is closed");
}

TEST(DesktopConfig, reading_never_fails_and_takes_what_it_understands) {
  PetDesktopConfig account;
  account.source = "account";
  PetDesktopConfig posed;
  // A pose without rawImageUrl reads as an empty string, and one without transparentUrl as no
  // value. poseKey is required.
  posed.poses = {{"stand", "https://i/s.png", std::nullopt}, {"sleep", "", "https://i/t.png"}};
  posed.avatar_path = "/a.png";
  // The desktop part may also be an array, read by position: the source is second and the install
  // error sixth. An array of two elements is too short and gives the defaults.
  PetDesktopConfig array_form;
  array_form.source = "pet-list";
  array_form.install_error = "failed";
  // One member of the wrong type discards the whole desktop part: a numeric source or a pose
  // without its key yields the defaults. Unknown members such as colour are skipped and do no
  // harm.
  const std::vector<std::pair<std::optional<std::string>, PetDesktopConfig>> cases = {
      {std::nullopt, {}},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"other":1})", {}},
      {R"({"desktop":5})", {}},
      {R"({"desktop":{"poses":null}})", {}},
      {R"({"desktop":{"source":7}})", {}},
      {R"({"desktop":{"poses":[{"rawImageUrl":"x"}]}})", {}},
      {R"({"desktop":{"source":"account","colour":"green","avatarPath":null}})", account},
      {R"({"desktop":{"poses":[{"poseKey":"stand","rawImageUrl":"https://i/s.png"},
          {"poseKey":"sleep","transparentUrl":"https://i/t.png"}],"avatarPath":"/a.png"}})",
       posed},
      {R"({"desktop":[[],"pet-list",null,null,null,"failed"]})", array_form},
      {R"({"desktop":[[],"pet-list"]})", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_desktop_config(text), expected) << text.value_or("NULL");
}

TEST(DesktopConfig, merging_sets_the_six_members_and_keeps_the_rest) {
  PetDesktopConfig config;
  config.poses = {{"stand", "u", std::nullopt}};
  config.source = "pet-list";
  // The six members in sorted order. Those without a value are written as null, not left out.
  const std::string six =
      R"("avatarPath":null,"installError":null,"manifestPath":null,"packageVersion":null,)"
      R"("poses":[{"poseKey":"stand","rawImageUrl":"u","transparentUrl":null}],"source":"pet-list")";
  // Existing members are kept and the result is sorted. In the second case colour belongs between
  // avatarPath and installError, so the expected text is cut at installError to insert it, and the
  // old source gives way to the new one.
  const std::vector<std::pair<std::optional<std::string>, std::string>> merged = {
      {std::nullopt, R"({"desktop":{)" + six + "}}"},
      {R"({"zeta":1,"desktop":{"colour":"green","source":"account"},"alpha":[1]})",
       R"({"alpha":[1],"desktop":{)" + six.substr(0, six.find(R"("installError")")) + R"("colour":"green",)" +
           six.substr(six.find(R"("installError")")) + R"(},"zeta":1})"},
      // Byte order, not alphabetical: capitals first, then small letters, then non-ASCII.
      {"{\"\u00e9t\u00e9\":1,\"b\":{\"y\":1,\"X\":2},\"Zed\":3}",
       "{\"Zed\":3,\"b\":{\"X\":2,\"y\":1},\"desktop\":{" + six + "},\"\u00e9t\u00e9\":1}"},
  };
  for (const auto& [document, expected] : merged) {
    auto result = merge_desktop_config(document, config);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, expected);
    // Reading the merged text must return the same configuration, even where a foreign member such
    // as colour sits in between.
    EXPECT_EQ(read_desktop_config(*result), config);
  }
  // Merging is stricter than reading, where [1,2] simply gave the defaults. A document without
  // desktop gets one, but a desktop that is present and is null or an array is refused, so the
  // stored text is not replaced.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[1]", "pet_config must be object"},
      {R"({"desktop":[]})", "desktop config must be object"},
      {R"({"desktop":null})", "desktop config must be object"},
  };
  for (const auto& [document, error] : refused) EXPECT_EQ(merge_desktop_config(document, config).error(), error);
  auto syntax = merge_desktop_config("{oops", config);
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("parse error"), std::string::npos) << syntax.error();
}

TEST(PetRecords, account_install_turns_an_adopted_row_installed_and_keeps_its_history) {
  StoreApp s;
  auto& c = s.connection();
  // The row starts with a past: an early creation time, an unrelated member, and a desktop part
  // with a manifest path, an avatar, an error and a pose.
  s.add_pet(kPetA, "Old", "adopted", 42,
            R"({"keep":true,"desktop":{"source":"pet-list","manifestPath":"/m.json","avatarPath":"/old.png",)"
            R"("installError":"e","poses":[{"poseKey":"stand","rawImageUrl":"u"}]}})");
  c.exec("UPDATE pet SET species = 'cat', breed = 'Maine Coon', avatar_url = 'https://a' WHERE id = '" +
         std::string(kPetA) + "'");
  // The values are id, name, avatar path and species. A missing avatar path keeps the old one,
  // while a missing species clears the column.
  ASSERT_TRUE(upsert_pet_record(s.database(), {PetId::parse(kPetA).value(), "Mochi", std::nullopt, std::nullopt}));

  SQLite::Statement row(c,
                        "SELECT name, species, breed, avatar_url, status, created_at, updated_at, pet_config FROM pet");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "Mochi");
  EXPECT_TRUE(row.getColumn(1).isNull());
  // Breed and avatar URL are not part of the record, so the stored values stay.
  EXPECT_EQ(row.getColumn(2).getString(), "Maine Coon");
  EXPECT_EQ(row.getColumn(3).getString(), "https://a");
  EXPECT_EQ(row.getColumn(4).getString(), "installed");
  // The creation time survives the install, and with it the place of the pet in the newest-first
  // list.
  EXPECT_EQ(row.getColumn(5).getInt64(), 42);
  EXPECT_GT(row.getColumn(6).getInt64(), 42);
  auto document = Json::parse(row.getColumn(7).getString());
  EXPECT_EQ(document["keep"], true);
  // Source and package version both become "account" and the manifest path is cleared. The avatar
  // path, install error and poses are carried over.
  EXPECT_EQ(document["desktop"]["source"], "account");
  EXPECT_EQ(document["desktop"]["packageVersion"], "account");
  EXPECT_EQ(document["desktop"]["manifestPath"], nullptr);
  EXPECT_EQ(document["desktop"]["avatarPath"], "/old.png");
  EXPECT_EQ(document["desktop"]["installError"], "e");
  EXPECT_EQ(document["desktop"]["poses"][0]["poseKey"], "stand");
  // Storing the pet record also adds its runtime row, which add_pet had not done.
  EXPECT_EQ(integer_of(c, "SELECT COUNT(*) FROM pet_runtime"), 1);

  // Without an earlier row the pet is inserted directly as installed, with the given species and
  // with the avatar path placed in the desktop part.
  ASSERT_TRUE(upsert_pet_record(s.database(), {PetId::parse(kPetB).value(), "New", "/new.png", "dog"}));
  EXPECT_EQ(text_of(c, "SELECT species || ' ' || status FROM pet WHERE id = '" + std::string(kPetB) + "'"),
            "dog installed");
  EXPECT_EQ(
      read_desktop_config(text_of(c, "SELECT pet_config FROM pet WHERE id = '" + std::string(kPetB) + "'")).avatar_path,
      "/new.png");
}

}  // namespace
}  // namespace quillow::store::testing
