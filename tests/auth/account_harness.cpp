#include "account_harness.h"

#include <auth/account_credits.h>
#include <auth/commands.h>
#include <config/app_config.h>

namespace quillow::testing {

using platform::CredentialError;

platform::CredentialResult<std::string> FakeCredentialStore::read(std::string_view service, std::string_view user) {
  // Sleeps before taking the mutex, so a slow read does not block bearer() or a write on another
  // thread.
  std::this_thread::sleep_for(read_delay);
  std::lock_guard lock(mutex_);
  if (read_error) return std::unexpected(*read_error);
  auto it = secrets_.find({std::string(service), std::string(user)});
  if (it == secrets_.end())
    return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
  return it->second;
}

platform::CredentialResult<> FakeCredentialStore::write(std::string_view service, std::string_view user,
                                                        std::string_view secret) {
  std::this_thread::sleep_for(write_delay.load());
  std::lock_guard lock(mutex_);
  if (write_error) return std::unexpected(*write_error);
  secrets_[{std::string(service), std::string(user)}] = std::string(secret);
  return {};
}

platform::CredentialResult<> FakeCredentialStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  if (remove_error) return std::unexpected(*remove_error);
  // erase returns how many entries it removed, so removing the same key twice gives no_entry the
  // second time.
  if (secrets_.erase({std::string(service), std::string(user)}) == 0) {
    return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
  }
  return {};
}

std::optional<std::string> FakeCredentialStore::bearer() const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({std::string(auth::kCredentialService), std::string(auth::kBearerUser)});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::set_bearer(std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_[{std::string(auth::kCredentialService), std::string(auth::kBearerUser)}] = std::move(secret);
}

AccountHarness::AccountHarness(const Json& fixture, std::shared_ptr<platform::CredentialStore> credentials)
    : standin(fixture) {
  t.env.set("QUILLOW_SERVICE_BASE_URL", standin.https_base());
  t.env.set("QUILLOW_CA_BUNDLE", (test_ca_dir() / "ca.pem").string());
  t.env.set("HTTPS_PROXY", std::nullopt);
  t.env.set("https_proxy", std::nullopt);
  for (const auto& record : config::window_records()) (void)t.shell.create_window(record);
  auth = std::make_shared<auth::AuthController>(credentials ? std::move(credentials) : store);
  t.app->state().manage(auth);
  auth::register_credits_cache(*t.app);
  auth::register_commands(router);
}

AccountHarness::~AccountHarness() {
  // A pending listener ends within one poll interval of being stopped.
  auth->stop_active_login();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

CommandResult AccountHarness::call(const std::string& name, Json args) {
  // Shared with the reply callback, because an answer may arrive after the 60 s limit, when this
  // frame is gone; set_value then still has a live promise.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  router.dispatch(*t.app, CommandCall{name, std::move(args), false, "control-panel",
                                      [promise](CommandResult r) { promise->set_value(std::move(r)); }});
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return std::unexpected(Json("test: no answer within 60 s"));
  }
  return future.get();
}

// Queues a job that does nothing and waits for it. This is a barrier as long as the credential
// queue runs its jobs in order.
void AccountHarness::flush_store() const {
  (void)auth->credentials()
      .submit<void>([](platform::CredentialStore&) { return platform::CredentialResult<>{}; })
      .wait();
}

std::vector<Json> AccountHarness::state_events() const {
  std::vector<Json> out;
  for (const auto& e : t.shell.events()) {
    if (e.name == "account-state-changed") out.push_back(e.payload);
  }
  return out;
}

bool AccountHarness::wait_for_status(std::string_view status, std::chrono::milliseconds limit) const {
  // Takes a new snapshot on each poll and compares the JSON name, such as "signedIn".
  return eventually([&] { return account_state_json(state())["status"] == status; }, limit);
}

}  // namespace quillow::testing
