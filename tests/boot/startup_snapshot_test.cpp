/*
 * Checks the start-up snapshot's JSON text, what get_pet_library_snapshot answers with and without
 * a stored snapshot, and how a library refresh merges into one. The snapshot is kept with the app,
 * so the fixture gives each test a fresh app with its program state registered. The snapshots are
 * filled in by hand; no boot pipeline runs.
 */
#include <app/boot.h>
#include <app/setup.h>
#include <app/startup_snapshot.h>
#include <core/router.h>
#include <support/temp_env.h>

#include <gtest/gtest.h>

namespace quillow {
namespace {

class Snapshot : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so t.app exists here although t is
  // declared further down.
  Snapshot() { register_program_state(*t.app); }
  const App& app() const { return *t.app; }

  testing::TestApp t;
};

TEST_F(Snapshot, json_members_in_order_without_white_space) {
  StartupSnapshot s;
  s.ready = true;
  s.pets = {Json{{"id", "p1"}}};
  s.session_status = SessionStatus::offline_pending;
  s.pet_list_ok = true;
  // The first task sets neither timedOut nor error, and both are left out of its JSON; an unset
  // petListError is written as null instead.
  s.network_tasks = {{"session", true}, {"startup-wall-clock", false, true, "startup wall clock exceeded 10s"}};
  EXPECT_EQ(write_startup_snapshot_json(s),
            R"({"ready":true,"pets":[{"id":"p1"}],"sessionStatus":"offlinePending","petListOk":true,)"
            R"("petListError":null,"creditsPrefetched":false,"networkTasks":[{"id":"session","ok":true},)"
            R"({"id":"startup-wall-clock","ok":false,"timedOut":true,"error":"startup wall clock exceeded 10s"}]})");
  s.pet_list_error = "startup wall clock exceeded";
  s.session_status = SessionStatus::error;
  auto j = startup_snapshot_json(s);
  EXPECT_EQ(j["petListError"], "startup wall clock exceeded");
  EXPECT_EQ(j["sessionStatus"], "error");
}

TEST_F(Snapshot, the_command_answers_the_stored_snapshot_or_a_fallback) {
  Router router;
  register_startup_snapshot_command(router);
  // The answer is read straight after dispatch, so the command has to reply before dispatch
  // returns.
  auto ask = [&] {
    std::optional<CommandResult> answer;
    router.dispatch(*t.app, {"get_pet_library_snapshot", Json::object(), false, "control-panel",
                             [&](CommandResult r) { answer = std::move(r); }});
    return answer->value();
  };
  const Json fallback = Json::parse(R"({"ready":false,"pets":[],"sessionStatus":"signedOut","petListOk":false,)"
                                    R"("petListError":null,"creditsPrefetched":false,"networkTasks":[]})");
  EXPECT_EQ(ask(), fallback);

  StartupSnapshot stored;
  stored.ready = true;
  stored.session_status = SessionStatus::signed_in;
  stored.network_tasks = {{"session", true}};
  store_startup_snapshot(app(), stored);
  EXPECT_EQ(ask()["sessionStatus"], "signedIn");
  EXPECT_EQ(ask()["ready"], true);

  // Clearing takes the snapshot away, so the command is back to the fallback with ready false.
  clear_startup_snapshot(app());  // the data reset
  EXPECT_EQ(ask(), fallback);
}

TEST_F(Snapshot, a_library_refresh_replaces_only_the_pets) {
  // Before the boot pipeline stored anything: created, ready only once presented.
  update_startup_snapshot(app(), {Json{{"id", "p1"}}});
  auto created = stored_startup_snapshot(app());
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->ready);
  EXPECT_TRUE(created->pet_list_ok);
  EXPECT_EQ(created->session_status, SessionStatus::signed_out);

  StartupSnapshot boot;
  boot.ready = true;
  boot.session_status = SessionStatus::signed_in;
  boot.pet_list_error = "startup wall clock exceeded";
  boot.network_tasks = {{"session", true}};
  store_startup_snapshot(app(), boot);
  update_startup_snapshot(app(), {});
  auto after = stored_startup_snapshot(app());
  EXPECT_TRUE(after->ready);
  EXPECT_EQ(after->session_status, SessionStatus::signed_in);
  // The refresh leaves the error from the boot alone, even though it replaces the list.
  EXPECT_EQ(after->pet_list_error, "startup wall clock exceeded");
  EXPECT_EQ(after->network_tasks, boot.network_tasks);
  EXPECT_TRUE(after->pets.empty());
  // pet_list_ok follows the new list: one pet above made it true, an empty list makes it false.
  EXPECT_FALSE(after->pet_list_ok);
}

}  // namespace
}  // namespace quillow
