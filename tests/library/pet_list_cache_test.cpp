/*
 * Exercises the in-memory pet list caches and their disk copies, then the step that turns a list
 * item into a library entry. The tests put free, premium and private lists into the state of one
 * app and look at the result through the merged list, which decides order and which copy of a
 * repeated id wins. Hydration fills the two public caches from files, so those tests write the
 * files first. The entry tests need no app, since the conversion depends on the item alone.
 */
#include <library/pet_library.h>
#include <library/pet_list_cache.h>

#include <support/temp_env.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace quillow::library {
namespace {

// The species defaults to one the library shows, so a test about something else is not turned away
// for its species.
DesktopPetListItem item(std::string id, std::string name = "", std::string species = "cat") {
  DesktopPetListItem out;
  out.id = std::move(id);
  out.display_name = std::move(name);
  out.species = std::move(species);
  return out;
}

// Joining id and name lets one comparison check both the order and whose content won.
std::vector<std::string> ids_and_names(const std::vector<DesktopPetListItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id + "=" + i.display_name);
  return out;
}

class PetListCacheTest : public ::testing::Test {
 protected:
  // Runs before each test body, so each test starts with empty caches in an app of its own.
  PetListCacheTest() { register_pet_list_caches(*t.app); }
  // Replacing, clearing and merging all work through a const App, so constness does not mean the
  // cached lists stay the same.
  const App& app() const { return *t.app; }

  testing::TestApp t;
};

TEST_F(PetListCacheTest, merge_orders_free_premium_private_and_private_content_wins_in_place) {
  EXPECT_TRUE(merged_pet_list(app()).empty());
  EXPECT_TRUE(pet_list_caches_empty(app()));
  // An empty list that was stored counts the same as no list at all.
  replace_public_pet_list_cache(app(), PackTier::free, {});
  EXPECT_TRUE(pet_list_caches_empty(app()));

  replace_public_pet_list_cache(app(), PackTier::free, {item("A", "a"), item("B", "b-free")});
  // B is already taken from the free list, so premium adds only C: between the public packs the
  // first one wins.
  replace_public_pet_list_cache(app(), PackTier::premium, {item("B", "b-premium"), item("C", "c")});
  EXPECT_EQ(ids_and_names(merged_pet_list(app())), (std::vector<std::string>{"A=a", "B=b-free", "C=c"}));

  // The private B replaces the content but keeps B's second place, while D is new and goes to the
  // end.
  store_private_pet_list_cache(app(), build_pet_list_cache({item("B", "b-private"), item("D", "d")}));
  EXPECT_EQ(ids_and_names(merged_pet_list(app())), (std::vector<std::string>{"A=a", "B=b-private", "C=c", "D=d"}));

  // The free name of B returns, so merging must leave the separate lists unchanged.
  clear_private_pet_list(app());
  EXPECT_EQ(ids_and_names(merged_pet_list(app())), (std::vector<std::string>{"A=a", "B=b-free", "C=c"}));
}

TEST_F(PetListCacheTest, a_repeated_id_keeps_its_first_place_with_the_last_content) {
  // Inside one list the later copy wins, the reverse of free against premium: A keeps place 0 and
  // takes the name a2.
  replace_public_pet_list_cache(app(), PackTier::free, {item("A", "a1"), item("X", "x"), item("A", "a2")});
  EXPECT_EQ(ids_and_names(merged_pet_list(app())), (std::vector<std::string>{"A=a2", "X=x"}));
}

TEST_F(PetListCacheTest, lookups_trim_the_request_but_not_the_stored_id) {
  auto cache = build_pet_list_cache({item("A"), item(" B ")});
  EXPECT_TRUE(find_pet_list_item(cache, "  A\t"));
  // The request is trimmed to "B", which differs from the stored " B ", so neither spelling finds
  // that item.
  EXPECT_FALSE(find_pet_list_item(cache, " B "));
  EXPECT_FALSE(find_pet_list_item(cache, "B"));
  EXPECT_FALSE(find_pet_list_item(PetListCache{}, "A"));
}

TEST_F(PetListCacheTest, hydration_restamps_items_and_skips_bad_files) {
  auto free_path = public_pet_list_cache_path(*t.app, PackTier::free);
  auto premium_path = public_pet_list_cache_path(*t.app, PackTier::premium);
  ASSERT_TRUE(free_path && premium_path);
  EXPECT_FALSE(hydrate_public_pet_list_caches(*t.app));  // no files

  // An output stream does not create folders, so without this the writes below would fail
  // silently.
  std::filesystem::create_directories(free_path->parent_path());
  // A private item in a public file shows that the stamps come from the file it was read from, not
  // from its content.
  auto private_item = item("P", "p");
  private_item.is_private = true;
  private_item.source = "private";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // hydration reads it.
  std::ofstream(*free_path) << write_pet_list_document({private_item});
  std::ofstream(*premium_path) << R"({"pets":[{"id":"Q"}]})";  // malformed: no species
  EXPECT_TRUE(hydrate_public_pet_list_caches(*t.app));
  auto merged = merged_pet_list(app());
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].is_private);
  EXPECT_EQ(merged[0].source, "public");
  EXPECT_EQ(merged[0].public_pack, "free");

  // A valid empty list displaces P, and as the premium file still fails, nothing is loaded and the
  // answer is false.
  std::ofstream(*free_path) << R"({"pets":[]})";
  EXPECT_FALSE(hydrate_public_pet_list_caches(*t.app));
  EXPECT_TRUE(pet_list_caches_empty(app()));
}

std::vector<DesktopPetListItem> many_items(std::size_t count) {
  std::vector<DesktopPetListItem> items;
  items.reserve(count);
  // The id takes 36 characters plus the terminating zero; index 255 ends in 0000000000ff.
  char id[37];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", i);
    items.push_back(item(id, std::string(120, 'n')));
  }
  return items;
}

// A list that fits the answer cap can take several times that written out;
// the file must still read back, and one that does not is said in the log.
TEST_F(PetListCacheTest, cache_files_read_back_what_their_writer_wrote) {
  auto free_path = public_pet_list_cache_path(*t.app, PackTier::free);
  auto premium_path = public_pet_list_cache_path(*t.app, PackTier::premium);
  ASSERT_TRUE(free_path && premium_path);

  const auto items = many_items(30000);
  ASSERT_TRUE(write_public_pet_list_cache(*t.app, PackTier::free, items));
  // 8u << 20 is 8,388,608 bytes, about 280 for each of the 30000 items.
  EXPECT_GT(std::filesystem::file_size(*free_path), 8u << 20);
  EXPECT_TRUE(hydrate_public_pet_list_caches(*t.app));
  EXPECT_EQ(merged_pet_list(app()).size(), items.size());
  EXPECT_EQ(t.log_text().find("cache refused"), std::string::npos);

  // Past the cache's own cap nothing is written and the last file stays.
  const auto before = std::filesystem::file_size(*free_path);
  auto refused = write_public_pet_list_cache(*t.app, PackTier::free, many_items(110000));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("public-pets-cache.json"), std::string::npos) << refused.error();
  EXPECT_EQ(std::filesystem::file_size(*free_path), before);

  std::ofstream(*premium_path) << R"({"pets":[)";
  // Dropping the lists from memory first proves that the 30000 items come from the free file, read
  // despite the broken premium one.
  unload_public_pet_list_caches(app());
  EXPECT_TRUE(hydrate_public_pet_list_caches(*t.app));
  EXPECT_EQ(merged_pet_list(app()).size(), items.size());
  EXPECT_NE(t.log_text().find("[boot] boot hydrate public disk cache refused file=public-pets-premium-pack-cache.json"),
            std::string::npos)
      << t.log_text();
}

TEST_F(PetListCacheTest, walker_gives_listed_ids_in_turn) {
  replace_public_pet_list_cache(app(), PackTier::free, {item("A"), item("C")});
  // B is not listed, so the second call passes over it to C; the third finds the end and does not
  // start again.
  ListedPetWalker walker(app(), {"A", "B", "C"});
  EXPECT_EQ(walker.find_listed_pet()->first, "A");
  EXPECT_EQ(walker.find_listed_pet()->first, "C");
  EXPECT_FALSE(walker.find_listed_pet());
}

struct EntryCase {
  const char* name;
  DesktopPetListItem item;
  bool shown;
};

// Takes the item by value, so a table row can alter a field in place without touching another
// item.
DesktopPetListItem with(DesktopPetListItem base, auto&& change) {
  change(base);
  return base;
}

TEST(PetLibraryEntry, which_items_are_shown) {
  // The species must match exactly, with no trimming or change of case. A blank name rules out a
  // private item only.
  const EntryCase cases[] = {
      {"cat", item("a", "Mia"), true},
      {"Cat capitalised", item("a", "Mia", "Cat"), false},
      {"cat with a blank", item("a", "Mia", " cat"), false},
      {"fox", item("a", "Mia", "fox"), false},
      {"blank id", item("  ", "Mia"), false},
      {"private without a name", with(item("a", " "), [](auto& i) { i.is_private = true; }), false},
      {"public dog without name or breed", item("a", "", "dog"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(pet_library_entry_from_item(c.item).has_value(), c.shown) << c.name;
  EXPECT_EQ(pet_library_entry_from_item(item("a", "", "dog"))->name, "Dog");
}

TEST(PetLibraryEntry, actions_playability_and_blanks) {
  auto listed = item(" id ", "Mia");
  // Keys are checked without their outer blanks but passed on with them, so " tease " stays
  // padded. A capital, a leading digit, an empty key and 65 characters are refused, and repeats
  // stay.
  listed.actions = {
      {"wave_paw", "", std::nullopt}, {"Wave_paw", "", std::nullopt},           {"1wave", "", std::nullopt},
      {"", "", std::nullopt},         {std::string(65, 'a'), "", std::nullopt}, {" tease ", "", std::nullopt},
      {"wave_paw", "u", std::nullopt}};
  listed.avatar_url = "   ";
  listed.breed = " tabby ";
  auto entry = pet_library_entry_from_item(listed);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, "id");
  EXPECT_EQ(entry->action_ids, (std::vector<std::string>{"wave_paw", " tease ", "wave_paw"}));
  EXPECT_EQ(entry->avatar_url, std::nullopt);
  EXPECT_EQ(entry->breed, "tabby");
  // Three valid actions are not enough: a public pet needs sit or sit_idle, spelled exactly.
  EXPECT_FALSE(entry->playable);

  const std::pair<const char*, bool> playable[] = {
      {"sit", true}, {"sit_idle", true}, {"sit_idle ", false}, {"Sit", false}};
  for (const auto& [key, expected] : playable) {
    auto i = item("a", "Mia");
    i.actions = {{key, "", std::nullopt}};
    EXPECT_EQ(pet_library_entry_from_item(i)->playable, expected) << key;
  }
  auto private_item = item("a", "Mia");
  private_item.is_private = true;
  // A private pet is playable without any action.
  EXPECT_TRUE(pet_library_entry_from_item(private_item)->playable);

  auto json = pet_library_entry_json(*entry);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // The order of the members is checked too, and an absent avatar stays as a null member.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "species", "breed", "sex", "isPrivate", "playable", "avatarUrl",
                                      "createdAtMs", "actions", "actionIds", "poses", "source", "publicPack"}));
  EXPECT_TRUE(json["avatarUrl"].is_null());
}

}  // namespace
}  // namespace quillow::library
