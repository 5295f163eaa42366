// A session bus whose Secret Service never answers: D-Bus starts the
// service and waits 25 s for it each time. Start-up, sign-in and cancel must
// go on regardless.
#include "account_harness.h"

#include <app/boot.h>
#include <app/setup.h>
#include <app/startup_snapshot.h>
#include <auth/flow.h>
#include <platform/credential_store.h>

#include <store/migrations.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quillow {
namespace {

using namespace std::chrono_literals;
using platform::CredentialError;
using platform::CredentialResult;

// A private dbus-daemon whose org.freedesktop.secrets is `sleep`.
class SilentKeyringBus {
 public:
  SilentKeyringBus() {
    namespace fs = std::filesystem;
    const fs::path services = dir_.path() / "services";
    fs::create_directories(services);
    std::ofstream(services / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 40\n";
    const fs::path config = dir_.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir_.path().string()
                          << "</listen>"
                             "<servicedir>"
                          << services.string()
                          << "</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::setpgid(0, 0);  // the daemon and the service it starts end together
      std::string arg = "--config-file=" + config.string();
      ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
  }
  ~SilentKeyringBus() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// The system store, with a record of whether a write has begun or ended.
class WatchedStore final : public platform::CredentialStore {
 public:
  explicit WatchedStore(std::shared_ptr<platform::CredentialStore> inner) : inner_(std::move(inner)) {}
  CredentialResult<std::string> read(std::string_view s, std::string_view u) override { return inner_->read(s, u); }
  CredentialResult<> write(std::string_view s, std::string_view u, std::string_view v) override {
    write_started = true;
    auto r = inner_->write(s, u, v);
    write_ended = true;
    return r;
  }
  CredentialResult<> remove(std::string_view s, std::string_view u) override { return inner_->remove(s, u); }
  std::atomic<bool> write_started{false}, write_ended{false};

 private:
  std::shared_ptr<platform::CredentialStore> inner_;
};

class HungKeyring : public ::testing::Test {
 protected:
  HungKeyring() {
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    register_program_state(*h.t.app);
  }
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // Setup opens the database first; the boot reads the active pet from it.
    h.t.app->state().manage(quillow::store::init_database(*h.t.app).value());
  }

  // Set before anything opens the session bus: gio keeps one per process.
  SilentKeyringBus bus;
  testing::ScopedEnv env;
  std::shared_ptr<WatchedStore> store = std::make_shared<WatchedStore>(platform::make_system_credential_store());
  testing::AccountHarness h{testing::default_fixture(), store};
};

TEST_F(HungKeyring, start_up_shows_the_panel_inside_the_network_limit_with_a_readable_error) {
  const auto start = std::chrono::steady_clock::now();
  run_boot_pipeline(*h.t.app);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  auto snapshot = stored_startup_snapshot(*h.t.app);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->ready);
  EXPECT_TRUE(snapshot->network_tasks.empty());
  EXPECT_LT(elapsed, 10s);  // the start-up network limit, not a speed figure
  EXPECT_TRUE(h.t.shell.window("control-panel")->visible);
  EXPECT_EQ(
      h.state(),
      auth::AccountState::error(
          "Could not read saved sign-in from the system keychain: the system keychain did not answer in time", true));
}

TEST_F(HungKeyring, sign_in_completes_at_once_and_sign_out_never_waits_for_the_store) {
  auto started = h.call("start_account_login");
  ASSERT_TRUE(started);
  ASSERT_EQ(testing::browser_get(h.t.shell.opened_urls().back()).status, 200);
  // Signed in while the store is still busy with the bearer.
  ASSERT_TRUE(h.wait_for_status("signedIn"));
  ASSERT_TRUE(testing::eventually([&] { return store->write_started.load(); }));
  EXPECT_FALSE(store->write_ended.load());
  EXPECT_EQ(h.state().keyring, auth::AccountState::Keyring::saving);
  // Sign-out answers all the same.
  ASSERT_TRUE(h.call("sign_out_account"));
  EXPECT_FALSE(store->write_ended.load());
  EXPECT_EQ(h.state(), auth::AccountState::signed_out());
  // The signed-out account never comes back once the store gives up.
  ASSERT_TRUE(testing::eventually([&] { return store->write_ended.load(); }, 30s));
  h.flush_store();
  EXPECT_EQ(h.state(), auth::AccountState::signed_out());
  EXPECT_FALSE(h.auth->read_bearer());

  // A sign-in left alone says, once the store has failed, that it lasts for this run.
  ASSERT_TRUE(h.call("start_account_login"));
  ASSERT_EQ(testing::browser_get(h.t.shell.opened_urls().back()).status, 200);
  ASSERT_TRUE(h.wait_for_status("signedIn"));
  ASSERT_TRUE(testing::eventually([&] { return h.state().keyring == auth::AccountState::Keyring::not_saved; }, 40s));
  EXPECT_TRUE(h.auth->read_bearer());
}

}  // namespace
}  // namespace quillow
