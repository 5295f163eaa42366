/*
 * Checks what the store tells the desktop about a pet: its runtime configuration, its entry in the
 * installed list, and the avatar images behind its thumbnail. Most tests store a pet, adjust
 * columns or files, then read through the command or through the loader beneath it. Stored values
 * come first, defaults fill the gaps, and the thumbnail is found from the configured avatar path
 * and then from the files in the pet folder. The last tests follow an avatar from its data URL to
 * bytes and, separately, from bytes to a file.
 */
#include "store_test_support.h"

#include <store/pet_runtime.h>

namespace quillow::store::testing {
namespace {

// Adds the quotes without escaping, so it fits ids that contain no quote themselves.
std::string id_sql(const std::string& id) { return "'" + id + "'"; }

TEST(PetRuntime, pet_without_runtime_row_reads_the_defaults) {
  StoreApp s;
  s.add_pet(kPetA, "Mochi", "adopted", 77);
  // A blank avatar URL counts as none. The answer then leaves out avatarUrl altogether, while an
  // unknown breed or sex is present as null.
  s.connection().exec("UPDATE pet SET species = 'cat', avatar_url = '   '");
  auto answer = s.call("read_pet_runtime_config", {{"petId", std::string(" ") + kPetA + " "}});
  ASSERT_TRUE(answer) << answer.error();
  // Position, anchor and hitbox are the defaults, since no pet_runtime row was stored. The padded
  // id in the request comes back trimmed.
  EXPECT_EQ(*answer, Json::parse(std::string(R"({"petId":")") + kPetA + R"(","name":"Mochi","species":"cat",
      "breed":null,"sex":null,"thumbnail":"","createdAtMs":77,"defaultPosition":{"x":120.0,"y":120.0},
      "sprite":{"anchor":{"x":0.5,"y":1.0},"hitbox":{"x":0.0,"y":0.0,"width":256.0,"height":256.0}},
      "sleepSymbolArea":null})"));
  EXPECT_FALSE(answer->contains("avatarUrl"));
  // Any letter case finds the pet and is answered in canonical form.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  EXPECT_EQ(s.call("read_pet_runtime_config", {{"petId", upper}}).value()["petId"], kPetA);
  // The ordered form the store builds.
  auto config = load_pet_runtime_config(*s.t.app, s.database(), kPetA).value();
  const auto json = to_json(config);
  // Walking the object yields its keys in the order they are held, so this checks the order as
  // well as the names. The blank avatar URL adds no key here either.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"petId", "name", "species", "breed", "sex", "thumbnail", "createdAtMs",
                                            "defaultPosition", "sprite", "sleepSymbolArea"}));
}

TEST(PetRuntime, stored_runtime_rows_are_read_and_reset_by_the_upsert) {
  StoreApp s;
  auto& c = s.connection();
  s.add_pet(kPetA, "Mochi", "installed", 1);
  c.exec("UPDATE pet SET avatar_url = ' https://a/b.png '");
  // The INSERT names no columns, so the values follow the order of the table: position 1 and 2,
  // anchor 0.25 and 0.75, hitbox 3 to 6, the area, then the time. A new or moved column in the
  // schema means changing this line.
  c.exec("INSERT INTO pet_runtime VALUES (" + id_sql(kPetA) + ", 1, 2, 0.25, 0.75, 3, 4, 5, 6, " +
         R"('{"x":0.5,"y":0.1,"width":0.2,"height":0.3}', 1))");
  auto config = load_pet_runtime_config(*s.t.app, s.database(), kPetA).value();
  EXPECT_EQ(config.geometry.default_y, 2);
  EXPECT_EQ(config.geometry.anchor_x, 0.25);
  EXPECT_EQ(config.geometry.hitbox_height, 6);
  EXPECT_EQ(config.sleep_symbol_area, Json::parse(R"({"x":0.5,"y":0.1,"width":0.2,"height":0.3})"));
  EXPECT_EQ(config.avatar_url, "https://a/b.png");
  EXPECT_EQ(to_json(config)["avatarUrl"], "https://a/b.png");

  // For an existing row the upsert restores the defaults instead of keeping the stored geometry:
  // the hitbox height goes from 6 back to 256.
  ASSERT_TRUE(upsert_pet_runtime(c, PetId::parse(kPetA).value()));
  // The cleared area is stored as the JSON text null, not as SQL NULL, and loads as no area.
  EXPECT_EQ(text_of(c, "SELECT sleep_symbol_area FROM pet_runtime"), "null");
  auto reset = load_pet_runtime_config(*s.t.app, s.database(), kPetA).value();
  EXPECT_EQ(reset.geometry.hitbox_height, 256);
  EXPECT_FALSE(reset.sleep_symbol_area);

  // Unreadable JSON in this column is reported as an error; it does not fall back to the default.
  c.exec("UPDATE pet_runtime SET sleep_symbol_area = '{broken'");
  auto error = s.error_of("read_pet_runtime_config", {{"petId", kPetA}});
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

TEST(PetRuntime, command_refuses_missing_and_unknown_pets) {
  StoreApp s;
  // An archived pet still has a row, yet it must get the same answer as kPetB, which has none.
  s.add_pet(kPetA, "Gone", "archived", 1);
  // Blank ids, malformed ids and absent pets each have their own message. A request without the
  // key fails earlier, while the arguments are read.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"petId", "  "}}, "No pet is selected"},
      {{{"petId", "mochi"}}, "Unknown pet id: mochi"},
      {{{"petId", kPetA}}, std::string("Pet ") + kPetA + " is not available locally"},
      {{{"petId", kPetB}}, std::string("Pet ") + kPetB + " is not available locally"},
      {Json::object(),
       "invalid args `petId` for command `read_pet_runtime_config`: command read_pet_runtime_config missing required "
       "key petId"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(s.error_of("read_pet_runtime_config", args), error) << args.dump();
}

TEST(PetRuntime, thumbnail_comes_from_the_avatar_path_then_the_avatar_files) {
  struct Case {
    const char* what;
    std::vector<std::string> files;          // relative to the pet folder, or absolute outside it
    std::optional<std::string> avatar_path;  // "@/" stands for the pet folder, "~/" for the temp folder
    std::string thumbnail;                   // the same shorthands
  };
  // A usable avatar path wins over avatar.png. When it leads nowhere, fixed names are tried in
  // order, so avatar.jpg comes before avatar.webp, and then another avatar file such as
  // avatar.gif. A picture inside the pet folder is given by name, one outside by its full path.
  const std::vector<Case> cases = {
      {"avatar path inside the folder", {"avatar.png", "pic.png"}, "@/pic.png", "pic.png"},
      {"avatar path elsewhere", {"~/elsewhere/me.png", "avatar.png"}, "~/elsewhere/me.png", "~/elsewhere/me.png"},
      {"avatar path missing, fixed names in order", {"avatar.webp", "avatar.jpg"}, "@/gone.png", "avatar.jpg"},
      {"any avatar file", {"avatar.gif", "other.png"}, std::nullopt, "avatar.gif"},
      {"a folder named like an avatar", {"avatar.png/inner"}, std::nullopt, ""},
      {"nothing", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    StoreApp s;
    const auto folder = s.pets() / kPetA;
    // Text with neither prefix comes back unchanged, so an expected "pic.png" stays a bare name.
    auto expand = [&](const std::string& text) {
      if (text.starts_with("@/")) return (folder / text.substr(2)).string();
      if (text.starts_with("~/")) return (s.t.dir.path() / text.substr(2)).string();
      return text;
    };
    // The entry avatar.png/inner makes avatar.png a folder, which must not be taken for a picture.
    for (const auto& file : c.files)
      write_file(file.starts_with("~/") ? std::filesystem::path(expand(file)) : folder / file, "img");
    PetDesktopConfig desktop;
    if (c.avatar_path) desktop.avatar_path = expand(*c.avatar_path);
    // Merging into no document yields one that holds just the desktop part, with the avatar path
    // null unless the case sets one.
    s.add_pet(kPetA, "Mochi", "adopted", 1, merge_desktop_config(std::nullopt, desktop).value());
    auto config = load_pet_runtime_config(*s.t.app, s.database(), kPetA);
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(config->thumbnail, expand(c.thumbnail)) << c.what;
  }
}

TEST(InstalledPets, list_holds_the_loadable_active_pets_with_their_folder) {
  StoreApp s;
  auto& c = s.connection();
  const std::string pet_c = "2d8f0a8e-7f0b-4c3e-9a2b-0c6b1f7e9d11";
  PetDesktopConfig posed;
  posed.poses = {{"stand", "https://i/s.png", std::nullopt}};
  s.add_pet(kPetA, "With avatar", "adopted", 30, merge_desktop_config(std::nullopt, posed).value());
  write_file(s.pets() / kPetA / "avatar.png", "img");
  // This pet is adopted and has no poses or files, so its assetsBaseUrl is null. The installed pet
  // below gets its folder path although nothing was written there.
  s.add_pet(kPetB, "Bare", "adopted", 20);
  s.add_pet(pet_c, "Installed", "installed", 10);
  s.add_pet("0a0a0a0a-0000-4000-8000-000000000000", "Broken", "adopted", 5);
  // Broken area text stops this pet from loading, and the next pet has an id that is no UUID. Both
  // are left out without failing the list, so five active pets give three entries.
  c.exec(
      "INSERT INTO pet_runtime (pet_id, sleep_symbol_area, updated_at_ms) VALUES "
      "('0a0a0a0a-0000-4000-8000-000000000000', 'not json', 1)");
  s.add_pet("not-a-uuid", "Odd", "adopted", 1);

  auto answer = s.call("list_installed_pets");
  ASSERT_TRUE(answer) << answer.error();
  // The entries come newest first, by the creation times 30, 20 and 10.
  ASSERT_EQ(answer->size(), 3u);
  EXPECT_EQ((*answer)[0], Json::parse(std::string(R"({"petId":")") + kPetA +
                                      R"(","poses":[{"poseKey":"stand","rawImageUrl":"https://i/s.png",
      "transparentUrl":null}],"name":"With avatar","thumbnail":"avatar.png","createdAtMs":30,"assetsBaseUrl":")" +
                                      (s.pets() / kPetA).string() + R"(","species":null,"breed":null,"sex":null})"));
  EXPECT_EQ((*answer)[1]["petId"], kPetB);
  EXPECT_EQ((*answer)[1]["assetsBaseUrl"], nullptr);
  EXPECT_EQ((*answer)[2]["assetsBaseUrl"], (s.pets() / pet_c).string());

  auto installed = load_installed_pet(*s.t.app, s.database(), kPetA).value();
  const auto json = to_json(installed);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"petId", "poses", "name", "thumbnail", "createdAtMs", "assetsBaseUrl",
                                            "species", "breed", "sex"}));
  // A failed load passes through with its message unchanged.
  EXPECT_EQ(respond_installed_pet(std::unexpected(std::string("gone"))).error(), "gone");
}

TEST(Avatars, only_small_base64_png_jpeg_and_webp_data_urls_give_an_image) {
  // Exactly the permitted size. One byte more has to be refused, so the limit itself is still
  // allowed.
  const std::string five_mib(kMaxAvatarBytes, 'x');
  // Turns three bytes into four characters, with "=" for missing bytes. For "hi" the 24 bits split
  // into 26, 6 and 36, which pick a, G and k, and the absent third byte gives "aGk=".
  auto base64 = [](const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      // The cast to unsigned char keeps a byte above 127 from becoming negative and spilling ones
      // into the higher bits.
      std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
      // The shift binds tighter than the mask, so this takes the top six bits of the 24; the next
      // lines move down six bits at a time.
      out += alphabet[n >> 18 & 63];
      out += alphabet[n >> 12 & 63];
      out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
      out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
  };
  struct Case {
    std::string url;
    std::optional<std::string> extension;
    std::size_t size = 0;
  };
  // The media type must match exactly: image/jpeg is accepted and gives "jpg", while image/jpg and
  // image/PNG are refused. Extra parameters, blanks inside the data, missing padding and an empty
  // payload are refused too.
  const std::vector<Case> cases = {
      {"data:image/png;base64,aGk=", "png", 2},
      {"data:image/jpeg;base64,aGk=", "jpg", 2},
      {"data:image/webp;base64,aGVsbG8h", "webp", 6},
      {"data:image/webp;base64," + base64(five_mib), "webp", kMaxAvatarBytes},
      {"data:image/webp;base64," + base64(five_mib + "x"), std::nullopt},
      {"data:image/PNG;base64,aGk=", std::nullopt},
      {"data:image/jpg;base64,aGk=", std::nullopt},
      {"data:image/png;charset=x;base64,aGk=", std::nullopt},
      {"data:image/png;base64,aG k=", std::nullopt},
      {"data:image/png;base64,aGk", std::nullopt},
      {"data:image/png;base64,aGl=", std::nullopt},  // stray bits after the last byte
      {"data:image/png;base64,", std::nullopt},
      {"image/png;base64,aGk=", std::nullopt},
      {"data:image/png,aGk=", std::nullopt},
  };
  for (const auto& c : cases) {
    auto image = parse_avatar_data_url(c.url);
    // The size-limit URLs carry a whole encoded image, so failure messages show just the first 40
    // characters.
    const auto shown = c.url.substr(0, 40);
    ASSERT_EQ(image.has_value(), c.extension.has_value()) << shown;
    if (!image) continue;
    EXPECT_EQ(image->extension, *c.extension) << shown;
    EXPECT_EQ(image->bytes.size(), c.size) << shown;
  }
  EXPECT_EQ(parse_avatar_data_url("data:image/png;base64,aGk=")->bytes, (std::vector<std::uint8_t>{'h', 'i'}));
}

TEST(Avatars, avatar_file_is_created_and_replaced_whole) {
  TempDir dir;
  auto path = avatar_path_text(dir.path(), "avatar.png");
  EXPECT_EQ(path, (dir.path() / "avatar.png").string());
  const std::vector<std::uint8_t> first{1, 2, 3}, second{9};
  ASSERT_TRUE(write_avatar_file(path, first));
  // The second content is shorter than the first. A size of 1 afterwards shows that no tail of the
  // old three bytes is left.
  ASSERT_TRUE(write_avatar_file(path, second));
  EXPECT_EQ(std::filesystem::file_size(path), 1u);
  // The distance between the iterators counts the folder entries. One entry means that no
  // temporary file stayed beside the avatar.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  // The parent folder is not created on demand, so the write reports failure.
  EXPECT_FALSE(write_avatar_file(dir.path() / "missing" / "avatar.png", first));
}

}  // namespace
}  // namespace quillow::store::testing
