#pragma once

#include <action_lifecycle/commands.h>
#include <action_lifecycle/queues.h>
#include <action_lifecycle/runtime.h>
#include <action_lifecycle/services.h>
#include <auth/auth_controller.h>
#include <core/router.h>
#include <standin_process.h>
#include <store/database.h>
#include <store/sqlite.h>
#include <support/temp_env.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillow::action_lifecycle::testing {

using quillow::testing::eventually;
using quillow::testing::StandIn;
using quillow::testing::TestApp;

inline constexpr const char* kPet = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOtherPet = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// An application with its database, catalog actions cache, RuntimeStates
// and an account controller registered and the lifecycle's commands on a router. With a
// stand-in, the service base URL points at it.
struct LifecycleHarness {
  explicit LifecycleHarness(bool with_standin = false, const Json& fixture = quillow::testing::default_fixture());
  ~LifecycleHarness();

  App& app() { return *t.app; }
  store::Connection& connection();  // for fixtures, outside the database lock
  void add_pet(const std::string& id);
  void add_action_row(const std::string& pet, const std::string& key, const std::optional<std::string>& task_id,
                      const std::optional<std::string>& playable_path = std::nullopt,
                      const std::optional<std::string>& raw_url = std::nullopt);
  struct Row {
    std::optional<std::string> raw_url, playable_path, task_id, zip_url;
    std::int64_t updated = 0;
  };
  std::optional<Row> row(const std::string& pet, const std::string& key);

  // Signs in as a fixture user with one of its bearers (no request made).
  void sign_in(const std::string& user_id, const std::string& bearer, std::optional<std::string> role = std::nullopt);

  CommandResult call(const std::string& name, Json args = Json::object());
  std::vector<Json> state_events() const;  // action-state-changed payloads
  ActionState state(const std::string& pet, const std::string& key);
  bool wait_for_phase(const std::string& pet, const std::string& key, ActionPhase phase,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

  // A valid clip folder (manifest and two frames) at <pets>/<pet>/<key>.
  std::string write_clip(const std::string& pet, const std::string& key);
  std::filesystem::path pets() const { return t.roaming() / "pets"; }

  TestApp t;
  std::unique_ptr<StandIn> standin;
  std::shared_ptr<store::Database> db;
  std::shared_ptr<auth::AuthController> auth;
  Router router;
};

}  // namespace quillow::action_lifecycle::testing
