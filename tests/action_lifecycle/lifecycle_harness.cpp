/*
 * Builds the application the lifecycle tests run against, and gives them short ways to act on it
 * and to read back what happened. Fixture rows go straight into the database and commands go
 * through the router with a blocking wait. Results come from the table, from the events the shell
 * recorded or from the action state in memory. Passes and workers run on the app's own runtime
 * beside the test, so the destructor joins that runtime before the members go away.
 */
#include "lifecycle_harness.h"

#include <account_harness.h>
#include <action_lifecycle/processing.h>
#include <auth/account_state.h>
#include <config/app_config.h>
#include <core/named_mutex.h>
#include <library/catalog_action.h>
#include <library/pet_list_cache.h>
#include <local_clips/lifecycle_hooks.h>
#include <local_clips/progress.h>
#include <store/migrations.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace quillow::action_lifecycle::testing {

LifecycleHarness::LifecycleHarness(bool with_standin, const Json& fixture) {
  if (with_standin) {
    standin = std::make_unique<StandIn>(fixture);
    t.env.set("QUILLOW_SERVICE_BASE_URL", standin->https_base());
    t.env.set("QUILLOW_CA_BUNDLE", (quillow::testing::test_ca_dir() / "ca.pem").string());
    t.env.set("HTTPS_PROXY", std::nullopt);
    t.env.set("https_proxy", std::nullopt);
  }
  // A database that can't be set up throws here through value(), so the test ends in the
  // constructor and not at some later query.
  db = store::init_database(*t.app).value();
  t.app->state().manage(db);
  t.app->state().manage(std::make_shared<library::CatalogActionsCache>());
  t.app->state().manage(std::make_shared<local_clips::PetLibraryHooks>(
      local_clips::PetLibraryHooks{.playable_zip_uploaded = library::set_private_playable_zip_url}));
  // The same controller is kept as a member and managed by the app: sign_in changes the very
  // account that the app's code looks up.
  auth = std::make_shared<auth::AuthController>(std::make_shared<quillow::testing::FakeCredentialStore>());
  t.app->state().manage(auth);
  library::register_pet_list_caches(*t.app);
  local_clips::register_clip_progress_throttle(*t.app);
  register_runtime_states(*t.app);
  register_processing_gate(*t.app);
  register_lifecycle_services(*t.app, {});  // no neighbours unless a test gives its own
  register_commands(router);
}

LifecycleHarness::~LifecycleHarness() {
  // Lets spawned passes and workers finish before the folders go.
  t.app->runtime().join();
}

// The pointer leaves the with_connection callback, so the database lock is already given back when
// the caller uses the reference.
store::Connection& LifecycleHarness::connection() {
  store::Connection* raw = nullptr;
  EXPECT_TRUE(db->with_connection([&](store::Connection& c) -> Result<> {
    raw = &c;
    return {};
  }));
  return *raw;
}

void LifecycleHarness::add_pet(const std::string& id) {
  SQLite::Statement insert(
      connection(), "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES (?1, 'Mochi', 'adopted', 1, 1)");
  insert.bind(1, id);
  insert.exec();
}

// Both times are 1, so a later write that stamps the current time can be told apart through
// Row::updated.
void LifecycleHarness::add_action_row(const std::string& pet, const std::string& key,
                                      const std::optional<std::string>& task_id,
                                      const std::optional<std::string>& playable_path,
                                      const std::optional<std::string>& raw_url) {
  SQLite::Statement insert(
      connection(),
      "INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, task_id, created_at_ms, "
      "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1)");
  insert.bind(1, pet);
  insert.bind(2, key);
  // The numbers follow the column list, not the parameter order: task_id is the third parameter
  // but is bound to ?5.
  store::bind_optional(insert, 3, raw_url);
  store::bind_optional(insert, 4, playable_path);
  store::bind_optional(insert, 5, task_id);
  insert.exec();
}

// A missing row gives nullopt, which a test can tell from a row that exists with its optional
// columns unset.
std::optional<LifecycleHarness::Row> LifecycleHarness::row(const std::string& pet, const std::string& key) {
  SQLite::Statement q(connection(),
                      "SELECT raw_url, playable_path, task_id, playable_zip_url, updated_at_ms "
                      "FROM pet_action WHERE pet_id = ?1 AND action_key = ?2");
  q.bind(1, pet);
  q.bind(2, key);
  if (!q.executeStep()) return std::nullopt;
  return Row{store::column_optional_text(q, 0), store::column_optional_text(q, 1), store::column_optional_text(q, 2),
             store::column_optional_text(q, 3), q.getColumn(4).getInt64()};
}

// The bearer is replaced before the signed-in state is set, so code that sees the new state finds
// the matching bearer. Setting the state happens under the session gate.
void LifecycleHarness::sign_in(const std::string& user_id, const std::string& bearer, std::optional<std::string> role) {
  auth->replace_bearer(bearer);
  auth::SessionUser user{user_id, user_id, user_id + "@example.test", std::nullopt, std::move(role)};
  std::lock_guard gate(auth->session_gate());
  auth::set_account_state(*t.app, *auth, auth::AccountState::signed_in(std::move(user)));
}

CommandResult LifecycleHarness::call(const std::string& name, Json args) {
  // The callback shares ownership of the promise. An answer that comes after the wait below has
  // given up still has a live promise to write to.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  router.dispatch(*t.app, CommandCall{name, std::move(args), false, "control-panel",
                                      [promise](CommandResult r) { promise->set_value(std::move(r)); }});
  // A command that doesn't answer becomes an error result, so the test fails with a message and
  // doesn't block in get().
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return std::unexpected(Json("test: no answer within 60 s"));
  }
  return future.get();
}

std::vector<Json> LifecycleHarness::state_events() const {
  std::vector<Json> out;
  for (const auto& e : t.shell.events()) {
    if (e.name == kActionStateChanged) out.push_back(e.payload);
  }
  return out;
}

ActionState LifecycleHarness::state(const std::string& pet, const std::string& key) {
  // The states lock comes before every other: taken under one, it can wait
  // on a dispatch pass that holds it and waits for ours.
  if (const auto held = held_lock_names(); !held.empty()) ADD_FAILURE() << "state read while holding " << held;
  return read_action_state(*t.app, pet, key).value();
}

// Polls the current state, so a phase that is entered and left between two polls can be missed.
// Wait for phases that last, such as ready or failed.
bool LifecycleHarness::wait_for_phase(const std::string& pet, const std::string& key, ActionPhase phase,
                                      std::chrono::milliseconds limit) {
  return eventually([&] { return state(pet, key).phase == phase; }, limit);
}

std::string LifecycleHarness::write_clip(const std::string& pet, const std::string& key) {
  const auto folder = pets() / pet / key;
  std::filesystem::create_directories(folder);
  // The length is given because the bytes contain zeros: without it the string would end at the
  // first one, after five characters.
  const std::string webp =
      std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0", 34);
  for (const char* name : {"0000.webp", "0001.webp"}) std::ofstream(folder / name, std::ios::binary) << webp;
  Json manifest = {{"version", 1}, {"clipKey", key}, {"fps", 8},
                   {"width", 1},   {"height", 1},    {"frames", {"0000.webp", "0001.webp"}}};
  // The unnamed stream closes at the end of the statement, so the manifest is written out before
  // its path is returned.
  std::ofstream(folder / "manifest.json") << manifest.dump();
  return (folder / "manifest.json").string();
}

}  // namespace quillow::action_lifecycle::testing
