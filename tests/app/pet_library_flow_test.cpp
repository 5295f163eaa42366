// The pet library end to end: a fresh start against the stand-in lists its
// demo pets in the pets tab, and bringing one home makes it the active pet.
#include "running_app.h"

#include "standin_service.h"

#include <gtest/gtest.h>

namespace quillow::testing {
namespace {

constexpr const char* kPanel = "/pets";
constexpr const char* kMochi = "3f6c1e2a-8b4d-4c1e-9a7f-1d2e3f4a5b01";

std::string describe(const std::expected<Json, std::string>& r) { return r ? r->dump() : r.error(); }

TEST(PetLibraryFlow, a_fresh_start_lists_the_demo_pets_and_adopting_one_makes_it_the_active_pet) {
  auto service = StandInService::start(Json::parse(R"({"users":[],"signIn":{"autoApprove":false,"user":""},"refresh":{},"rules":[]})"));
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
      << seen.dump() << "\n" << app.output();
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
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_regular_file(app.pets_dir() / kMochi / "avatar.png"); }, 30s,
                         250ms))
      << app.output();
  EXPECT_TRUE(eventually(
      [&] {
        auto r = app.evaluate(kPanel, std::string("document.querySelector('.pet-card[data-pet-id=\"") + kMochi +
                                          "\"]')?.className ?? ''", 2s);
        return r && r->get<std::string>().find("is-active") != std::string::npos &&
               r->get<std::string>().find("is-locked") == std::string::npos;
      },
      30s, 250ms));
}

}  // namespace
}  // namespace quillow::testing
