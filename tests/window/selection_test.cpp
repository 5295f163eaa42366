/*
 * Checks which pet is selected and when its window may be seen. A selection is a pet id plus a
 * revision that rises when another pet is chosen, and a view has to name both to reveal the
 * window. Visibility also depends on the stored petVisible preference, so the tests change the
 * preference, the selection and the reveal in different orders and then ask the shell whether the
 * window shows. The last test adds the signed-in account, which can take the package away from a
 * pet that stays selected.
 */
#include "window_test_support.h"

#include <app/tray.h>
#include <store/pets.h>
#include <store/preferences.h>
#include <window/pet_visibility.h>

namespace quillow::window::testing {
namespace {

// Keeps two things apart that may differ: whether the shell shows the window now, and what the
// user's stored preference says. prefs() loads from the database on each call, so it sees what a
// command really wrote.
class Selection : public ::testing::Test {
 protected:
  bool pet_visible_window() { return w.shell().window("pet")->visible; }
  store::Preferences prefs() { return store::load_preferences(*w.db).value(); }
  WindowApp w;
};

TEST_F(Selection, selecting_the_stored_pet_republishes_without_a_new_revision) {
  w.add_pet(kPetA);
  w.set_preferences({{"activePetId", kPetA}, {"petVisible", false}});
  // The pet is already the stored one, so the revision stays 0 and a hidden pet is not turned
  // visible, but the change event still goes out.
  auto record = w.call("select_pet", {{"petId", kPetA}});
  ASSERT_TRUE(record);
  // Compares the whole text, so an added or missing field fails as well as a wrong value.
  EXPECT_EQ(record->dump(), R"({"petId":")" + std::string(kPetA) + R"(","selectionRevision":0,"package":{"petId":")" +
                                kPetA + R"(","selectionRevision":0}})");
  EXPECT_EQ(w.event_names(), (std::vector<std::string>{"pet-selection-changed"}));
  EXPECT_FALSE(prefs().pet_visible);
}

TEST_F(Selection, selecting_another_pet_raises_the_revision_and_turns_the_pet_visible) {
  // The revision pet A was revealed at, kept to play the part of an outdated view further down.
  const auto revision = w.reveal(kPetA);
  w.add_pet(kPetB);
  w.set_preferences({{"petVisible", false}});
  // Any letter case, stored canonical.
  std::string upper = kPetB;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case with spaces around it; the id is trimmed and folded before it is looked up and
  // stored.
  auto record = w.call("select_pet", {{"petId", "  " + upper + " "}});
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["selectionRevision"], revision + 1);
  EXPECT_EQ(prefs().active_pet_id, kPetB);
  EXPECT_TRUE(prefs().pet_visible);
  EXPECT_FALSE(pet_visible_window()) << "the new pet waits for its view";
  auto changed = w.events_named("pet-user-visibility-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, true);
  // The old pet's view can no longer show the window.
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetA}, {"selectionRevision", revision}}), CommandResult(false));
  // The right pet with the old revision is still refused, since both parts have to match.
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetB}, {"selectionRevision", revision}}), CommandResult(false));
  EXPECT_NE(w.t.log_text().find(std::string("[native] reveal-command pet_id=") + kPetB +
                                " revision=0 selection_matches=false launch_allowed=true frame_ready=false"),
            std::string::npos);
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetB}, {"selectionRevision", revision + 1}}), CommandResult(true));
  EXPECT_TRUE(pet_visible_window());
}

TEST_F(Selection, refusals_name_the_problem) {
  struct Case {
    std::string id, error;
  };
  // Three different stages refuse: nothing left after trimming, text that is no pet id, and a
  // well-formed id that no pet has.
  const std::vector<Case> cases = {
      {"   ", "No pet is selected"},
      {"cat", "Unknown pet id: cat"},
      {kPetB, std::string("Unknown pet: ") + kPetB},
  };
  for (const auto& c : cases) EXPECT_EQ(w.error_of("select_pet", {{"petId", c.id}}), c.error);
  // A refused selection must not use up a revision, or views already open would become outdated
  // for nothing.
  EXPECT_EQ(current_selection_revision(w.app()), 0u);
}

TEST_F(Selection, a_listed_pet_without_a_row_is_stored_but_stays_hidden) {
  // The hook vouches for pet B although the database has no row for it. Without that, the same id
  // is refused as unknown, as in the test above.
  set_window_hooks(w.app(), {.refresh_tray = {}, .pet_listed = [](App&, std::string_view id) { return id == kPetB; }});
  auto record = w.call("select_pet", {{"petId", kPetB}});
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["package"], nullptr);
  EXPECT_EQ((*record)["selectionRevision"], 1);
  EXPECT_EQ(prefs().active_pet_id, kPetB);
  // Id and revision both match here; what keeps the window hidden is that there is no package to
  // show.
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetB}, {"selectionRevision", 1}}), CommandResult(false));
  EXPECT_FALSE(pet_visible_window());
}

TEST_F(Selection, a_pet_hidden_by_the_user_shows_at_once_when_made_visible) {
  w.add_pet(kPetA);
  w.set_preferences({{"activePetId", kPetA}, {"petVisible", false}});
  // The answer is false because the user has hidden the pet, yet the request is remembered. That
  // is why the next command can show the window at once, without a second reveal from the view.
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetA}, {"selectionRevision", 0}}), CommandResult(false));
  EXPECT_FALSE(pet_visible_window());
  ASSERT_TRUE(w.call("set_pet_visible", {{"visible", true}}, "control-panel"));
  EXPECT_TRUE(pet_visible_window());
}

TEST_F(Selection, a_second_reveal_does_not_show_again) {
  w.reveal(kPetA);
  // Drops the operations of the first reveal, so the count below covers only the second.
  w.shell().clear_operations();
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetA}, {"selectionRevision", 0}}), CommandResult(true));
  EXPECT_EQ(std::count(w.shell().operations().begin(), w.shell().operations().end(), "show pet"), 0);
  EXPECT_NE(w.t.log_text().find("[native] reveal-skip already_revealed=true is_visible=true"), std::string::npos);
  // Only the pet window's view may reveal it.
  EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetA}, {"selectionRevision", 0}}, "pet-menu"),
            CommandResult(false));
  EXPECT_NE(w.t.log_text().find("[native] reveal-skip label=pet-menu"), std::string::npos);
}

TEST_F(Selection, hiding_from_the_pet_view_checks_the_selection_and_keeps_the_reveal) {
  w.reveal(kPetA);
  // The current revision is 0, so 7 belongs to no selection the window is showing.
  ASSERT_TRUE(w.call("hide_pet_window", {{"petId", kPetA}, {"selectionRevision", 7}}));
  EXPECT_TRUE(pet_visible_window()) << "a stale request does nothing";
  ASSERT_TRUE(w.call("hide_pet_window", Json::object(), "pet-menu"));
  EXPECT_TRUE(pet_visible_window()) << "another window does nothing";
  // Without arguments there is no selection to compare, so a call from the pet's own window hides
  // it.
  ASSERT_TRUE(w.call("hide_pet_window"));
  EXPECT_FALSE(pet_visible_window());
  ASSERT_TRUE(w.call("set_pet_visible", {{"visible", true}}));
  EXPECT_TRUE(pet_visible_window()) << "the revealed selection was kept";
}

TEST_F(Selection, toggle_answers_the_new_value_and_hides_the_companions) {
  w.reveal(kPetA);
  // Opened straight in the shell, so that the toggle has a visible companion to hide.
  ASSERT_TRUE(w.shell().show("pet-menu"));
  EXPECT_EQ(w.call("toggle_pet_visible"), CommandResult(false));
  EXPECT_FALSE(pet_visible_window());
  EXPECT_FALSE(w.shell().window("pet-menu")->visible);
  EXPECT_EQ(w.call("get_pet_visible"), CommandResult(false));
  EXPECT_EQ(w.call("toggle_pet_visible"), CommandResult(true));
  EXPECT_TRUE(pet_visible_window());
}

TEST_F(Selection, tray_left_click_turns_a_hidden_pet_visible_and_ignores_other_clicks) {
  w.reveal(kPetA);
  ASSERT_TRUE(w.call("set_pet_visible", {{"visible", false}}));
  // Neither click may change anything. If a double click also toggled, it would undo the single
  // click that comes with it.
  on_tray_icon_event(w.app(), TrayClick::right_up);
  on_tray_icon_event(w.app(), TrayClick::left_double);
  EXPECT_FALSE(pet_visible_window());
  on_tray_icon_event(w.app(), TrayClick::left_up);
  EXPECT_TRUE(pet_visible_window());
  // The click changes the stored preference too, not just the window.
  EXPECT_TRUE(prefs().pet_visible);
}

TEST_F(Selection, a_fresh_pet_view_announces_its_package) {
  w.add_pet(kPetA);
  // Written straight to the preferences rather than through select_pet, so the revision is still 0
  // in the package below.
  w.set_preferences({{"activePetId", kPetA}});
  ASSERT_TRUE(w.call("runtime_ready"));
  auto package = w.events_named("pet-package");
  ASSERT_EQ(package.size(), 1u);
  EXPECT_EQ(package[0].payload["petId"], kPetA);
  EXPECT_EQ(w.call("load_default_package")->dump(),
            R"({"petId":")" + std::string(kPetA) + R"(","selectionRevision":0})");
  // With no pet selected the two commands differ: loading the package is an error, while
  // refreshing succeeds and publishes a null package.
  w.set_preferences({{"activePetId", ""}});
  EXPECT_EQ(w.error_of("load_default_package"), "No pet is selected");
  auto refreshed = w.call("refresh_current_pet");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ((*refreshed)["package"], nullptr);
}

// The active pet as another account sees it: a private pet of someone else
// is treated as a missing pet (no package, the window stays hidden, the
// stored choice kept for its owner); its owner, nobody signed in, and pets
// without an owner are unaffected.
TEST(SelectionByAccount, another_accounts_private_pet_is_no_package_for_the_pet_window) {
  // Only the third row, with an owner stored and a different user signed in, takes the pet away. A
  // missing owner or a missing user leaves it shown.
  const struct {
    const char* name;
    std::optional<std::string> owner, user;
    bool shown;
  } cases[] = {
      {"owner signed in", "user-ada", "user-ada", true},
      {"nobody signed in", "user-ada", std::nullopt, true},
      {"another account", "user-ada", "user-bo", false},
      {"no owner stored", std::nullopt, "user-bo", true},
  };
  for (const auto& c : cases) {
    WindowApp w;
    // The pet is revealed first with user-ada signed in, and only then are the owner and the user
    // of the row set, so each row starts from a visible window and the refresh has to react to the
    // change.
    w.signed_in_user = "user-ada";
    const auto revision = w.reveal(kPetA);
    if (c.owner) w.set_owner(kPetA, *c.owner);
    w.signed_in_user = c.user;
    auto published = w.call("refresh_current_pet");
    ASSERT_TRUE(published) << c.name;
    EXPECT_EQ((*published)["package"].is_null(), !c.shown) << c.name;
    EXPECT_EQ(w.shell().window("pet")->visible, c.shown) << c.name;
    // Holds for every row: the choice stays stored even when the pet is withheld, so its owner
    // finds it again.
    EXPECT_EQ(store::load_preferences(*w.db)->active_pet_id, kPetA) << c.name;
    if (c.shown) {
      EXPECT_TRUE(w.call("load_default_package")) << c.name;
      continue;
    }
    EXPECT_EQ(w.error_of("load_default_package"), store::kNotAdopted) << c.name;
    // Repeats the id and revision the view was given earlier, which must not bring the withheld
    // pet back.
    EXPECT_EQ(w.call("reveal_pet_window", {{"petId", kPetA}, {"selectionRevision", revision}}), CommandResult(false))
        << c.name;
    EXPECT_FALSE(w.shell().window("pet")->visible) << c.name;
  }
}

}  // namespace
}  // namespace quillow::window::testing
