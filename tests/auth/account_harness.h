#pragma once

#include "standin_process.h"

#include <auth/auth_controller.h>
#include <core/router.h>
#include <platform/credential_store.h>
#include <support/temp_env.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillow::testing {

// An in-memory credential store whose operations can be made to fail.
class FakeCredentialStore final : public platform::CredentialStore {
 public:
  platform::CredentialResult<std::string> read(std::string_view service, std::string_view user) override;
  platform::CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override;
  platform::CredentialResult<> remove(std::string_view service, std::string_view user) override;

  std::optional<std::string> bearer() const;  // the stored session bearer
  void set_bearer(std::string secret);

  std::optional<platform::CredentialError> read_error, write_error, remove_error;
  // How long a read or a write takes (a slow system keychain, a prompt).
  std::chrono::milliseconds read_delay{0};
  std::atomic<std::chrono::milliseconds> write_delay{std::chrono::milliseconds(0)};

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

// A test application with a registered AuthController over a fake store,
// pointed at a stand-in service, with the account commands on a router.
struct AccountHarness {
  // `credentials` replaces the fake store (which then stays unused).
  explicit AccountHarness(const Json& fixture = default_fixture(),
                          std::shared_ptr<platform::CredentialStore> credentials = nullptr);
  ~AccountHarness();

  // Routes a command and waits for its answer.
  CommandResult call(const std::string& name, Json args = Json::object());

  auth::AccountState state() const { return auth->account_state_snapshot(); }
  // Waits until the credential store has done every call queued so far.
  void flush_store() const;
  // The account-state-changed payloads broadcast so far.
  std::vector<Json> state_events() const;
  bool wait_for_status(std::string_view status, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  TestApp t;
  StandIn standin;
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<auth::AuthController> auth;
  Router router;
};

}  // namespace quillow::testing
