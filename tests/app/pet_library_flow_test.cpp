// The pet library end to end: a fresh start against the stand-in lists its
// demo pets in the pets tab, bringing one home makes it the active pet, a
// demo pet plays hide-and-seek, and what the user edits and stores stays
// through refreshes.
#include "running_app.h"

#include "secret_service.h"
#include "standin_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace quillow::testing {
namespace {

constexpr const char* kPanel = "/pets";
constexpr const char* kPet = "/pet";
constexpr const char* kMenu = "/pet-menu";
constexpr const char* kMochi = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b01";
constexpr const char* kClover = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b05";

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : r.error(); }

TEST(PetLibraryFlow, a_fresh_start_lists_the_demo_pets_and_adopting_one_makes_it_the_active_pet) {
  auto service = StandInService::start(
      Json::parse(R"({"users":[],"signIn":{"autoApprove":false,"user":""},"refresh":{},"rules":[]})"));
  ASSERT_TRUE(service) << service.error();
  StandInService& standin = **service;
  auto started = RunningApp::start({
      .tray_host = false,
      .own_display = true,
      .environment = standin.program_environment(),
  });
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;

  // Four cards, each with its avatar image from the stand-in.
  const char* cards = R"((() => [...document.querySelectorAll('.pet-card')].map(c => ({
      id: c.dataset.petId, cls: c.className, img: c.querySelector('img')?.getAttribute('src') ?? null,
      loaded: !!c.querySelector('img')?.complete && (c.querySelector('img')?.naturalWidth ?? 0) > 0 })))())";
  Json seen;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPanel, cards, 2s);
        if (!r) return false;
        seen = *r;
        if (!seen.is_array() || seen.size() != 4) return false;
        for (const auto& card : seen) {
          if (!card["loaded"].get<bool>()) return false;
        }
        return true;
      },
      60s, 250ms))
      << seen.dump() << "\n"
      << app.output();
  EXPECT_EQ(seen[0]["id"], kMochi);
  for (const auto& card : seen) {
    EXPECT_EQ(card["img"].get<std::string>().rfind(standin.https_base() + "/assets/avatars/", 0), 0u) << card.dump();
    EXPECT_NE(card["cls"].get<std::string>().find("is-locked"), std::string::npos) << card.dump();
  }

  // The first public pet is selected; bring it home from its adopt form.
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPanel, "!!document.querySelector('.adopt-form button[type=submit]')", 2s);
        return r && *r == true;
      },
      30s, 250ms))
      << describe(app.evaluate(kPanel, "document.querySelector('.pets-sidebar')?.outerHTML ?? 'no sidebar'"))
      << describe(app.invoke(kPanel, "get_preferences"));
  auto clicked = app.evaluate(kPanel, "document.querySelector('.adopt-form button[type=submit]').click(), true");
  ASSERT_TRUE(clicked) << describe(clicked);

  ASSERT_TRUE(eventually(
      [&] {
        auto pets = app.invoke(kPanel, "list_installed_pets");
        return pets && (*pets)["ok"] == true && (*pets)["value"].size() == 1 && (*pets)["value"][0]["petId"] == kMochi;
      },
      30s, 250ms))
      << app.output();
  auto prefs = app.invoke(kPanel, "get_preferences");
  ASSERT_TRUE(prefs && (*prefs)["ok"] == true) << describe(prefs);
  EXPECT_EQ((*prefs)["value"]["activePetId"], kMochi);
  // The avatar is fetched after the pet's rows are written.
  EXPECT_TRUE(
      eventually([&] { return std::filesystem::is_regular_file(app.pets_dir() / kMochi / "avatar.png"); }, 30s, 250ms))
      << app.output();
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(
            kPanel, std::string("document.querySelector('.pet-card[data-pet-id=\"") + kMochi + "\"]')?.className ?? ''",
            2s);
        return r && r->get<std::string>().find("is-active") != std::string::npos &&
               r->get<std::string>().find("is-locked") == std::string::npos;
      },
      30s, 250ms));
}

// A demo pet brought home learns its basics from the stand-in's playable clips, comes
// onto the desktop, and its menu offers hide-and-seek: the window takes the screen, the
// pet peeks in from an edge and ducks away when the mouse comes near; opening the
// control panel ends the game and gives the window back.
TEST(PetLibraryFlow, an_adopted_demo_pet_plays_a_round_of_hide_and_seek) {
  auto service = StandInService::start(
      Json::parse(R"({"users":[],"signIn":{"autoApprove":false,"user":""},"refresh":{},"rules":[]})"));
  ASSERT_TRUE(service) << service.error();
  auto started =
      RunningApp::start({.tray_host = false, .own_display = true, .environment = (**service).program_environment()});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  ASSERT_TRUE(app.wait_until_loaded({kPanel, kPet, kMenu}));
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPanel, "!!document.querySelector('.adopt-form button[type=submit]')", 2s);
        return r && *r == true;
      },
      60s, 250ms))
      << app.output();
  ASSERT_TRUE(app.evaluate(kPanel, "document.querySelector('.adopt-form button[type=submit]').click(), true"));

  // Its hide-and-seek clip has the nine frames the game plays, one a round.
  Json clips;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.invoke(kPanel, "list_local_action_clips", {{"petId", kMochi}});
        if (!r || (*r)["ok"] != true) return false;
        clips = (*r)["value"];
        for (const auto& clip : clips)
          if (clip.value("clipKey", "") == "hide_seek") return clip["frames"].size() == 9;
        return false;
      },
      60s, 500ms))
      << clips.dump() << app.output();

  // On the desktop, at its default spot.
  std::optional<RunningApp::XWindow> pet;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& w : app.visible_windows())
          if (w.x == 72 && w.width < 600) pet = w;
        return pet.has_value();
      },
      60s, 200ms))
      << app.output();

  // The menu, opened on the pet, offers the game.
  auto opened = app.invoke(kPet, "show_pet_menu", {{"anchor", {24, 16, 100, 100}}, {"actionCount", 10}});
  ASSERT_TRUE(opened && (*opened)["ok"] == true) << describe(opened);
  const std::string item =
      "[...document.querySelectorAll('.pet-menu-item')].find(b => b.textContent.trim() === 'Hide and seek')";
  ASSERT_TRUE(eventually([&] { return app.evaluate(kMenu, "!!" + item, 2s) == Json(true); }, 10s))
      << "no hide-and-seek item";
  ASSERT_TRUE(app.evaluate(kMenu, item + ".click(), true"));

  // The window takes the whole screen and lets the mouse through; the pet peeks in from an edge.
  ASSERT_TRUE(eventually([&] { return app.window_of_size(1920, 1080).has_value(); }, 10s)) << app.output();
  const char* sprite = R"((() => {
      const box = document.querySelector('.hide-seek-sprite');
      const image = document.querySelector('.hide-seek-image');
      if (!box || !image || box.style.display === 'none') return null;
      const r = box.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, src: image.getAttribute('src') || '' };
    })())";
  auto on_screen = [](const Json& r) {
    return r.is_object() && r["x"].get<double>() < 1920 && r["y"].get<double>() < 1080 &&
           r["x"].get<double>() + r["width"].get<double>() > 0 && r["y"].get<double>() + r["height"].get<double>() > 0;
  };
  Json peek;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPet, sprite, 2s);
        if (!r || !r->is_object() || (*r)["src"].get<std::string>().find("hide_seek") == std::string::npos ||
            !on_screen(*r))
          return false;
        peek = *r;
        return true;
      },
      15s, 50ms))
      << describe(app.evaluate(kPet, sprite));
  // The mouse comes to the part of it on the screen: it ducks away behind the edge at
  // once (by itself it would stay more than five seconds).
  const double x0 = std::max(0.0, peek["x"].get<double>()),
               x1 = std::min(1920.0, peek["x"].get<double>() + peek["width"].get<double>());
  const double y0 = std::max(0.0, peek["y"].get<double>()),
               y1 = std::min(1080.0, peek["y"].get<double>() + peek["height"].get<double>());
  const int mx = static_cast<int>((x0 + x1) / 2), my = static_cast<int>((y0 + y1) / 2);
  app.run_xdotool({"mousemove", "--sync", std::to_string(mx - 3), std::to_string(my - 3)});
  app.run_xdotool({"mousemove", "--sync", std::to_string(mx), std::to_string(my)});
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPet, sprite, 2s);
        return r && (!r->is_object() || !on_screen(*r));
      },
      1500ms, 50ms))
      << "it did not duck away: " << describe(app.evaluate(kPet, sprite));

  // Opening the control panel ends the game: the window is the pet's again.
  auto panel = app.invoke(kMenu, "open_control_panel_window", {{"tab", "pets"}});
  ASSERT_TRUE(panel && (*panel)["ok"] == true) << describe(panel);
  EXPECT_TRUE(eventually(
      [&] { return app.window_of_size(pet->width, pet->height).has_value() && !app.window_of_size(1920, 1080); }, 10s))
      << app.output();
}

// The library as a user meets it: a profile edit stays through Refresh, the
// adopted pet's card shows its stored avatar, a refresh that reaches neither
// pack says it shows the last list, and Make My Own opens the site of the
// service the program talks to.
TEST(PetLibraryFlow, edits_stay_the_stored_avatar_shows_and_a_failed_refresh_says_so) {
  // Signed in as the owner of Clover, whose own list fails until the packs do.
  auto secrets = PrivateSecretService::start();
  if (!secrets) GTEST_SKIP() << "no Secret Service for the test: " << secrets.error();
  ASSERT_TRUE((*secrets)->store(bearer_entry(), "tok-ada"));
  auto service = StandInService::start(Json::parse(R"({
    "users": [{"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null,
               "tokens": ["tok-ada"], "credits": {"uiVisible": true, "balance": 1000}}],
    "signIn": {"autoApprove": false, "user": "user-ada"}, "refresh": {},
    "rules": [{"path": "/api/desktop/private-pets", "status": 500}]})"));
  ASSERT_TRUE(service) << service.error();
  StandInService& standin = **service;
  // An xdg-open ahead of the system's, which only notes the addresses it is
  // asked to open (the real one would start a browser).
  const auto scratch =
      std::filesystem::temp_directory_path() / ("quillow-browser-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(scratch);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{scratch};
  const auto opened = scratch / "opened.txt";
  const auto opener = scratch / "xdg-open";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  auto environment = standin.program_environment();
  const char* path = std::getenv("PATH");
  environment["PATH"] = scratch.string() + ":" + (path ? path : "/usr/bin:/bin");
  environment["DBUS_SESSION_BUS_ADDRESS"] = (*secrets)->bus_address();
  auto started = RunningApp::start({.tray_host = false, .own_display = true, .environment = environment});
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;

  const std::string mochi_card = std::string("document.querySelector('.pet-card[data-pet-id=\"") + kMochi + "\"]')";
  const std::string clover_card = std::string("!!document.querySelector('.pet-card[data-pet-id=\"") + kClover + "\"]')";
  const auto eval = [&](const std::string& js) { return app.evaluate(kPanel, js, 2s); };
  ASSERT_TRUE(eventually(
      [&] {
        auto r = eval("!!document.querySelector('.adopt-form button[type=submit]')");
        return r && *r == true;
      },
      60s, 250ms))
      << app.output();
  ASSERT_TRUE(eval("document.querySelector('.adopt-form button[type=submit]').click(), true"));
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::is_regular_file(app.pets_dir() / kMochi / "avatar.png"); }, 30s, 250ms))
      << app.output();

  // The card shows the stored file, not the service's address.
  const std::string card_image =
      "(() => { const i = " + mochi_card +
      "?.querySelector('img'); return i ? {src: i.getAttribute('src'), loaded: i.complete && i.naturalWidth > 0} : null; })()";
  Json image;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = eval(card_image);
        if (!r || !r->is_object()) return false;
        image = *r;
        return image["loaded"] == true && image["src"].get<std::string>().rfind("https://", 0) != 0;
      },
      30s, 250ms))
      << image.dump();

  // The profile as the editor saves it, then Refresh: the edit stays.
  auto saved = app.invoke(kPanel, "update_pet_profile",
                          {{"petId", kMochi},
                           {"name", "Momo"},
                           {"species", "dog"},
                           {"breed", "british-shorthair"},
                           {"sex", "male"},
                           {"createdAtMs", 5}});
  ASSERT_TRUE(saved && (*saved)["ok"] == true) << describe(saved);
  const char* feedback = "document.querySelector('.pets-refresh-feedback')?.textContent ?? ''";
  const auto refresh = [&] {
    ASSERT_TRUE(eventually(
        [&] {
          auto r = eval("!document.querySelector('.pets-refresh').disabled");
          return r && *r == true;
        },
        30s, 250ms));
    ASSERT_TRUE(eval("document.querySelector('.pets-refresh').click(), true"));
  };
  refresh();
  ASSERT_TRUE(eventually(
      [&] {
        auto r = eval(feedback);
        return r && !r->get<std::string>().empty();
      },
      30s, 250ms));
  auto pets = app.invoke(kPanel, "list_installed_pets");
  ASSERT_TRUE(pets && (*pets)["ok"] == true) << describe(pets);
  EXPECT_EQ((*pets)["value"][0]["species"], "dog");
  EXPECT_EQ((*pets)["value"][0]["sex"], "male");

  EXPECT_EQ(*eval(clover_card), false);

  // Neither pack answers, the account's own list does: the refresh says so,
  // the cards and the stored avatar stay, and the own pet shows at once.
  ASSERT_TRUE(standin.clear_rules());
  ASSERT_TRUE(standin.control("/__standin/rules",
                              Json::array({{{"path", "/assets/pet-packs/free-2.1.18.json"}, {"status", 500}},
                                           {{"path", "/assets/pet-packs/premium-2.1.18.json"}, {"status", 500}}})));
  ASSERT_TRUE(eventually(
      [&] {
        auto r = eval(feedback);
        return r && r->get<std::string>().empty();
      },
      30s, 250ms));
  refresh();
  ASSERT_TRUE(eventually(
      [&] {
        auto r = eval(feedback);
        return r && *r == "Couldn't refresh, showing the last list";
      },
      30s, 250ms))
      << describe(eval(feedback));
  EXPECT_EQ(*eval(clover_card), true);
  EXPECT_EQ(*eval("document.querySelectorAll('.pet-card').length"), 5);
  EXPECT_EQ(*eval(card_image), image);

  // Make My Own: the service this program uses, not the address the page was built with.
  ASSERT_TRUE(eval(
      "[...document.querySelectorAll('.pets-header button')].find(b => b.textContent === 'Make My Own').click(), true"));
  std::string url;
  ASSERT_TRUE(eventually(
      [&] {
        std::ifstream in(opened);
        return static_cast<bool>(std::getline(in, url));
      },
      30s, 250ms));
  EXPECT_EQ(url, standin.https_base() + "/tools/cobbleworks?source=app");
}

// Ada adopts her own private pet and makes it the active pet, signs out (it
// stays: nobody is signed in) and Bo signs in on the next start: Bo's grid
// and installed pets leave it out, and the pet window, which had it before
// Bo's session was verified, is told there is no pet, as for a missing one.
// The row and the stored choice stay for Ada.
TEST(PetLibraryFlow, a_private_pet_shows_for_its_account_or_while_nobody_is_signed_in) {
  auto secrets = PrivateSecretService::start();
  if (!secrets) GTEST_SKIP() << "no Secret Service for the test: " << secrets.error();
  ASSERT_TRUE((*secrets)->store(bearer_entry(), "tok-ada"));
  auto service = StandInService::start(Json::parse(R"({
    "users": [{"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null,
               "tokens": ["tok-ada"], "credits": {"uiVisible": true, "balance": 10}},
              {"id": "user-bo", "name": "Bo", "email": "bo@example.test", "image": null,
               "tokens": ["tok-bo"], "credits": {"uiVisible": true, "balance": 10}}],
    "signIn": {"autoApprove": false, "user": "user-ada"}, "refresh": {}})"));
  ASSERT_TRUE(service) << service.error();
  auto environment = (*service)->program_environment();
  environment["DBUS_SESSION_BUS_ADDRESS"] = (*secrets)->bus_address();
  KeptHome home;
  const AppOptions options{.tray_host = false, .own_display = true, .home = home.path, .environment = environment};
  const auto card = [](const char* id) {
    return std::string("!!document.querySelector('.pet-card[data-pet-id=\"") + id + "\"]')";
  };
  const auto installed = [](RunningApp& app) {
    std::vector<std::string> ids;
    auto pets = app.invoke(kPanel, "list_installed_pets");
    EXPECT_TRUE(pets && (*pets)["ok"] == true) << describe(pets);
    if (pets && (*pets)["ok"] == true) {
      for (const auto& pet : (*pets)["value"]) ids.push_back(pet["petId"].get<std::string>());
    }
    return ids;
  };
  const auto account = [](RunningApp& app) {
    auto state = app.invoke(kPanel, "get_account_state");
    return state && (*state)["ok"] == true ? (*state)["value"] : Json();
  };
  // What the pet window is given when it asks for its pet.
  const auto package = [](RunningApp& app) {
    auto r = app.invoke(kPet, "load_default_package");
    return r ? *r : Json(r.error());
  };
  {
    auto started = RunningApp::start(options);
    ASSERT_TRUE(started) << started.error();
    RunningApp& app = **started;
    const auto shown = [&](const std::string& expression) {
      auto r = app.evaluate(kPanel, expression, 2s);
      return r && *r == true;
    };
    ASSERT_TRUE(eventually([&] { return shown(card(kClover)); }, 60s, 250ms)) << app.output();
    auto adopted = app.invoke(kPanel, "adopt_pet", {{"petId", kClover}});
    ASSERT_TRUE(adopted && (*adopted)["ok"] == true) << describe(adopted);
    auto selected = app.invoke(kPanel, "select_pet", {{"petId", kClover}});
    ASSERT_TRUE(selected && (*selected)["ok"] == true) << describe(selected);
    EXPECT_EQ(installed(app), std::vector<std::string>{kClover});
    EXPECT_EQ(package(app)["value"]["petId"], kClover) << package(app).dump();

    auto signed_out = app.invoke(kPanel, "sign_out_account");
    ASSERT_TRUE(signed_out && (*signed_out)["ok"] == true) << describe(signed_out);
    ASSERT_TRUE(eventually([&] { return account(app)["status"] == "signedOut"; }, 20s, 250ms));
    EXPECT_EQ(installed(app), std::vector<std::string>{kClover});
    EXPECT_EQ(package(app)["value"]["petId"], kClover) << package(app).dump();
    EXPECT_TRUE(eventually([&] { return shown(card(kMochi)) && shown(card(kClover)); }, 30s, 250ms));
  }

  ASSERT_TRUE((*secrets)->store(bearer_entry(), "tok-bo"));
  auto started = RunningApp::start(options);
  ASSERT_TRUE(started) << started.error();
  RunningApp& app = **started;
  ASSERT_TRUE(eventually([&] { return account(app)["status"] == "signedIn"; }, 60s, 250ms)) << app.output();
  EXPECT_EQ(account(app)["user"]["id"], "user-bo");
  ASSERT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPanel, card(kMochi), 2s);
        return r && *r == true;
      },
      60s, 250ms))
      << app.output();
  EXPECT_EQ(*app.evaluate(kPanel, card(kClover), 2s), false);
  EXPECT_TRUE(installed(app).empty());

  EXPECT_EQ(package(app)["error"], "Adopt this pet before using it on the desktop.") << package(app).dump();
  // The pet view hears of it once Bo's session is known, without asking.
  const std::string no_package =
      std::string(R"("event":"package-apply-start","petId":")") + kClover + R"(","packagePetId":null)";
  EXPECT_TRUE(app.wait_for_log(no_package, 30s)) << app.output();
  auto prefs = app.invoke(kPanel, "get_preferences");
  ASSERT_TRUE(prefs && (*prefs)["ok"] == true) << describe(prefs);
  EXPECT_EQ((*prefs)["value"]["activePetId"], kClover);
  EXPECT_TRUE(std::filesystem::is_directory(app.pets_dir() / kClover));
}

}  // namespace
}  // namespace quillow::testing
