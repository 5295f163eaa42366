/*
 * Checks the reader and the writer of the JSON document that carries a pet list. The reader turns
 * text into a list or an error and gives no partial result: one bad item refuses the whole
 * document. Items, actions and poses may be objects or positional arrays, and both forms lead to
 * the same structures. The writer's text is read back and compared, which ties the two halves
 * together.
 */
#include <library/pet_list.h>

#include <gtest/gtest.h>

#include <string>

namespace quillow::library {
namespace {

// Here ok means only that the reader returned a value; what it read is checked in the later tests.
struct DocumentCase {
  const char* name;
  std::string text;
  bool ok;
};

// Puts the text between the brackets unchanged, so it also takes several items joined by commas,
// or text that is no item at all.
std::string one(const std::string& item) { return R"({"pets":[)" + item + "]}"; }

TEST(PetListReader, accepts_and_refuses_documents_as_a_whole) {
  // Unknown members are skipped yet still parsed, so a repeated key or deep nesting inside one
  // refuses the document. A null is taken for optional fields such as breed, but not for
  // displayName or screenColor, which may only be left out. A positional item needs its first
  // three values and takes at most 13. The creation time must be written as a plain integer within
  // 64 bits: 9223372036854775807 passes, one more fails, and 1e3 fails although its value is
  // whole.
  const DocumentCase cases[] = {
      {"empty list", R"({"pets":[]})", true},
      {"no pets member", R"({})", false},
      {"null pets", R"({"pets":null})", false},
      {"extra top-level member", R"({"pets":[],"version":{"a":[1,2]}})", true},
      {"positional document", R"([[]])", true},
      {"positional document too long", R"([[],1])", false},
      {"white space after", " {\"pets\":[]} \n\t\r", true},
      {"trailing text", R"({"pets":[]}x)", false},
      {"second document", R"({"pets":[]}{})", false},
      {"minimal item", one(R"({"id":"a","species":"cat"})"), true},
      {"missing species", one(R"({"id":"a"})"), false},
      {"null species", one(R"({"id":"a","species":null})"), false},
      {"missing id", one(R"({"species":"cat"})"), false},
      {"null display name", one(R"({"id":"a","species":"cat","displayName":null})"), false},
      {"duplicate id", one(R"({"id":"a","id":"b","species":"cat"})"), false},
      {"duplicate in a skipped member", one(R"({"id":"a","species":"cat","extra":{"k":1,"k":2}})"), false},
      {"duplicate in an action", one(R"({"id":"a","species":"cat","actions":[{"actionKey":"x","actionKey":"y"}]})"),
       false},
      {"duplicate top-level pets", R"({"pets":[],"pets":[]})", false},
      {"created null", one(R"({"id":"a","species":"cat","createdAtMs":null})"), false},
      {"created fraction", one(R"({"id":"a","species":"cat","createdAtMs":1.5})"), false},
      {"created exponent", one(R"({"id":"a","species":"cat","createdAtMs":1e3})"), false},
      {"created above i64", one(R"({"id":"a","species":"cat","createdAtMs":9223372036854775808})"), false},
      {"created i64 max", one(R"({"id":"a","species":"cat","createdAtMs":9223372036854775807})"), true},
      {"created below i64", one(R"({"id":"a","species":"cat","createdAtMs":-9223372036854775809})"), false},
      {"created string", one(R"({"id":"a","species":"cat","createdAtMs":"5"})"), false},
      {"breed number", one(R"({"id":"a","species":"cat","breed":7})"), false},
      {"actions null", one(R"({"id":"a","species":"cat","actions":null})"), false},
      {"poses object", one(R"({"id":"a","species":"cat","poses":{}})"), false},
      {"raw video null", one(R"({"id":"a","species":"cat","actions":[{"actionKey":"x","rawVideoUrl":null}]})"), false},
      {"action without key", one(R"({"id":"a","species":"cat","actions":[{"rawVideoUrl":"u"}]})"), false},
      {"pose without key", one(R"({"id":"a","species":"cat","poses":[{"rawImageUrl":"u"}]})"), false},
      {"is private as text", one(R"({"id":"a","species":"cat","isPrivate":"true"})"), false},
      {"screen color null", one(R"({"id":"a","species":"cat","screenColor":null})"), false},
      {"positional item of three", one(R"(["a","","cat"])"), true},
      {"positional item of two", one(R"(["a",""])"), false},
      {"positional item of 13", one(R"(["a","","cat",null,null,null,0,"green",[],[],false,null,null])"), true},
      {"positional item of 14", one(R"(["a","","cat",null,null,null,0,"green",[],[],false,null,null,1])"), false},
      {"positional action", one(R"({"id":"a","species":"cat","actions":[["tease"]]})"), true},
      {"positional action of four", one(R"({"id":"a","species":"cat","actions":[["tease","","",""]]})"), false},
      {"empty positional action", one(R"({"id":"a","species":"cat","actions":[[]]})"), false},
      {"item as a string", one(R"("a")"), false},
      {"invalid UTF-8", one("{\"id\":\"a\xff\",\"species\":\"cat\"}"), false},
      {"deep nesting",
       one(R"({"id":"a","species":"cat","x":)" + std::string(10000, '[') + std::string(10000, ']') + "}"), false},
  };
  for (const auto& c : cases) {
    auto read = read_pet_list_response(c.text);
    // The error may be read only when there is no value, hence the choice in the message.
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

TEST(PetListReader, absent_fields_take_their_defaults) {
  // Three values are the shortest positional item; the fields after the species then take their
  // defaults.
  auto read = read_pet_list_response(one(R"(["id-1","","cat"])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->pets.size(), 1u);
  const auto& item = read->pets[0];
  EXPECT_EQ(item.id, "id-1");
  EXPECT_EQ(item.display_name, "");
  EXPECT_EQ(item.species, "cat");
  EXPECT_EQ(item.breed, std::nullopt);
  EXPECT_EQ(item.created_at_ms, 0);
  // The screen color falls back to a real value, while an absent breed or pack stays empty.
  EXPECT_EQ(item.screen_color, "green");
  EXPECT_TRUE(item.actions.empty());
  EXPECT_FALSE(item.is_private);
  EXPECT_EQ(item.public_pack, std::nullopt);

  auto negative = read_pet_list_response(
      one(R"({"id":"a","species":"dog","createdAtMs":-5,"breed":null,"actions":[{"actionKey":"tease"}]})"));
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ(negative->pets[0].created_at_ms, -5);
  // An absent raw video reads as an empty string, but an absent playable archive as no value, so
  // callers must test the two differently.
  EXPECT_EQ(negative->pets[0].actions[0].raw_video_url, "");
  EXPECT_EQ(negative->pets[0].actions[0].playable_zip_url, std::nullopt);
}

TEST(PetListReader, one_bad_item_among_many_yields_nothing) {
  std::string items;
  // Each piece ends in a comma. The first check cuts off the last one to get valid JSON; the
  // second keeps it, because the bad item follows.
  for (int i = 0; i < 500; ++i) items += R"({"id":"p)" + std::to_string(i) + R"(","species":"cat"},)";
  EXPECT_TRUE(read_pet_list_response(R"({"pets":[)" + items.substr(0, items.size() - 1) + "]}"));
  // The 500 good items before it are lost as well, so a caller cannot end up with a shortened
  // list.
  EXPECT_FALSE(read_pet_list_response(R"({"pets":[)" + items + R"({"id":"bad"}]})"));
}

TEST(PetListReader, order_and_duplicate_ids_stay) {
  auto read = read_pet_list_response(
      one(R"({"id":"b","species":"cat"},{"id":"a","species":"dog"},{"id":"b","species":"dog"})"));
  ASSERT_TRUE(read);
  // The reader keeps both items with id b and their order; settling repeats is left to whoever
  // uses the list.
  ASSERT_EQ(read->pets.size(), 3u);
  EXPECT_EQ(read->pets[0].id, "b");
  EXPECT_EQ(read->pets[1].id, "a");
  EXPECT_EQ(read->pets[2].species, "dog");
}

TEST(PetListWriter, output_reads_back_equal_except_the_pack) {
  DesktopPetListItem full;
  full.id = "7f1c2a9e-0000-4000-8000-000000000001";
  // The quotes in the name make the round trip depend on correct escaping.
  full.display_name = "Mochi \"the\" cat";
  full.species = "cat";
  full.breed = "british-shorthair";
  full.sex = std::nullopt;
  full.avatar_url = "https://dl.example/a.png";
  full.created_at_ms = -42;
  full.screen_color = "blue";
  full.actions = {{"tease", "https://v/1.mp4", std::nullopt}, {"wave", "", "https://z/w.zip"}};
  full.poses = {{"front", "https://p/f.png", std::nullopt}, {"side", "", "https://p/s.png"}};
  full.is_private = true;
  full.source = "private";
  // Set on purpose, so that the search for publicPack in the text shows that the writer leaves it
  // out.
  full.public_pack = "free";
  // Only the required fields are set, so the defaults have to survive the round trip too.
  DesktopPetListItem bare;
  bare.id = "b";
  bare.species = "dog";

  const auto text = write_pet_list_document({full, bare});
  EXPECT_EQ(text.find("publicPack"), std::string::npos);
  EXPECT_NE(text.find(R"("breed":null)"), std::string::npos);  // bare's none is written as null
  EXPECT_EQ(text.find("\": "), std::string::npos);             // compact
  // These searches prove compactness only while no test value holds a comma and blank, or a quote,
  // colon and blank, in a row.
  EXPECT_EQ(text.find(", "), std::string::npos);
  auto read = read_pet_list_response(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->pets.size(), 2u);
  // The pack is not in the text, so the expected item must lose it before the comparison.
  full.public_pack = std::nullopt;
  EXPECT_EQ(read->pets[0], full);
  EXPECT_EQ(read->pets[1], bare);
  // The pets member is written even for an empty list, since the reader refuses a document without
  // it.
  EXPECT_EQ(write_pet_list_document({}), R"({"pets":[]})");
}

TEST(PetListReader, poses_from_a_parsed_value) {
  // The poses must be an array; an object is refused even when it is empty.
  EXPECT_FALSE(pose_from_json_value(Json::object()));
  // Both forms may stand in one array. The positional values are key, raw URL and transparent URL,
  // so "t" lands in the last.
  auto poses = pose_from_json_value(Json::parse(R"([{"poseKey":"a"},["b","u","t"]])"));
  ASSERT_TRUE(poses);
  ASSERT_EQ(poses->size(), 2u);
  EXPECT_EQ((*poses)[1].transparent_url, "t");
  // The raw URL may be left out, as in the first pose above, but not be null.
  EXPECT_FALSE(pose_from_json_value(Json::parse(R"([{"poseKey":"a","rawImageUrl":null}])")));
}

}  // namespace
}  // namespace quillow::library
