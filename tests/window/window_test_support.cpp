/*
 * Runs window commands against an in-process app whose shell records events and whose database is
 * a migrated one. The constructor puts the database and a scripted account hook into the app
 * state, creates the configured windows and registers the commands on the router. Tests then seed
 * rows, preferences or positions through the helpers and send commands with `call`, which turns
 * the router's callback into a plain return value. Results are read back from that value, from the
 * recorded events or from the database.
 */
#include "window_test_support.h"

#include <app_updater/app_updater.h>
#include <config/app_config.h>
#include <store/migrations.h>
#include <store/pet_owner.h>
#include <store/pets.h>
#include <store/preferences_write.h>
#include <store/sqlite.h>
#include <window/links_and_input.h>
#include <window/pet_visibility.h>

#include <chrono>
#include <future>

namespace quillow::window::testing {

// The account hook captures `this` and reads `signed_in_user` when asked, so a test can switch
// users after construction. It also means the object must stay at one address while the app can
// call the hook.
WindowApp::WindowApp() {
  db = store::init_database(*t.app).value();
  t.app->state().manage(db);
  t.app->state().manage(std::make_shared<store::SignedInAccount>(
      store::SignedInAccount{.user_id = [this](const App&) { return signed_in_user; }}));
  for (const auto& record : config::window_records()) EXPECT_TRUE(t.shell.create_window(record));
  register_commands(router);
}

// An empty `window` is passed on as no window at all, not as a window with an empty label.
CommandResult WindowApp::call(const std::string& name, Json args, const std::string& window) {
  // The promise is shared with the reply callback, so a reply that comes after the timeout below
  // still has a live promise to set.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  router.dispatch(*t.app,
                  CommandCall{name, std::move(args), false,
                              window.empty() ? std::optional<std::string>() : std::optional<std::string>(window),
                              [answer](CommandResult r) { answer->set_value(std::move(r)); }});
  // A command that stays silent fails the test and yields an error result instead of blocking the
  // whole run.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return command_error("no answer");
  }
  return future.get();
}

// The error must be a JSON string, or `get` throws. An unexpected success is recorded as a failure
// and gives an empty string, so the caller's own comparison still runs.
std::string WindowApp::error_of(const std::string& name, Json args, const std::string& window) {
  auto answer = call(name, std::move(args), window);
  EXPECT_FALSE(answer.has_value()) << name << " answered " << (answer ? answer->dump() : "");
  return answer ? std::string() : answer.error().get<std::string>();
}

std::vector<std::string> WindowApp::event_names() const {
  std::vector<std::string> names;
  for (const auto& e : t.shell.events()) names.push_back(e.name);
  return names;
}

std::vector<quillow::testing::RecordingShell::Event> WindowApp::events_named(const std::string& name) const {
  std::vector<quillow::testing::RecordingShell::Event> out;
  for (const auto& e : t.shell.events())
    if (e.name == name) out.push_back(e);
  return out;
}

// `ASSERT_TRUE` leaves this helper and not the test that called it. A failed insert is reported,
// but the test goes on.
void WindowApp::add_pet(const std::string& id, const std::string& status) {
  ASSERT_TRUE(db->with_connection([&](store::Connection& c) -> Result<> {
    SQLite::Statement insert(
        c, "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', ?2, 1, 1)");
    insert.bind(1, id);
    insert.bind(2, status);
    insert.exec();
    return {};
  }));
}

void WindowApp::set_owner(const std::string& id, const std::string& user) {
  ASSERT_TRUE(db->with_connection(
      [&](store::Connection& c) { return store::set_pet_owner(c, store::PetId::parse(id).value(), user); }));
}

void WindowApp::set_preferences(const Json& patch) { ASSERT_TRUE(store::save_preferences(*db, patch)); }

// Two kinds of absence are kept apart: a database failure is in the outer Result, which `value()`
// unwraps, while a missing row is the inner nullopt.
std::optional<std::string> WindowApp::saved_position() {
  return db
      ->with_connection([](store::Connection& c) -> Result<std::optional<std::string>> {
        SQLite::Statement q(c, "SELECT value FROM app_state WHERE key = 'pet_position'");
        if (!q.executeStep()) return std::nullopt;
        return q.getColumn(0).getString();
      })
      .value();
}

// The text is stored as given, without parsing, and a row with the same key is replaced.
void WindowApp::set_saved_position(const std::string& value) {
  ASSERT_TRUE(db->with_connection([&](store::Connection& c) -> Result<> {
    SQLite::Statement q(c,
                        "INSERT OR REPLACE INTO app_state (key, value, updated_at_ms) VALUES ('pet_position', ?1, 1)");
    q.bind(1, value);
    q.exec();
    return {};
  }));
}

// The updater enters the app state when a test calls this, and the required state is stored
// through the pointer that `manage` returns.
void WindowApp::require_update() {
  auto updater = t.app->state().manage(std::make_shared<app_updater::AppUpdater>("2.4.6", t.app->update_gate()));
  app_updater::AppUpdateState state;
  state.update_required = true;
  updater->store(state);
}

void WindowApp::place(const std::string& label, std::int32_t x, std::int32_t y, double width, double height) {
  ASSERT_TRUE(t.shell.set_position(label, {x, y}));
  ASSERT_TRUE(t.shell.set_logical_size(label, width, height));
}

// The revision is read after the preferences are saved, so the command carries the number that
// belongs to this selection. It is returned for follow-up commands that need the same one.
std::uint64_t WindowApp::reveal(const std::string& pet_id) {
  add_pet(pet_id);
  set_preferences({{"activePetId", pet_id}, {"petVisible", true}});
  const auto revision = current_selection_revision(*t.app);
  auto shown = call("reveal_pet_window", {{"petId", pet_id}, {"selectionRevision", revision}});
  EXPECT_EQ(shown, CommandResult(true));
  return revision;
}

}  // namespace quillow::window::testing
