/*
 * Exercises the system credential store with real writes, reads and removals, first directly and
 * then through AuthController across a simulated restart. SetUp probes the store and skips the
 * test when no usable Secret Service answers, so a machine without one reports a skip and not a
 * failure. The tests share a service name made from the process id, and the probe and TearDown
 * both remove the entry so that a test starts from an empty slot.
 */
#include "account_harness.h"

#include <auth/account_credits.h>
#include <auth/auth_controller.h>
#include <platform/credential_store.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillow::auth {
namespace {

using platform::CredentialError;

// Against the session's real Secret Service (scripts/test starts one with
// gnome-keyring inside dbus-run-session).
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "no D-Bus session bus: run inside dbus-run-session with an unlocked gnome-keyring";
    }
    auto probe = store->read(service, kBearerUser);
    // A missing entry is the normal answer here. An unavailable service skips at once, while other
    // read errors are left to the write probe below.
    if (!probe && probe.error().kind == CredentialError::Kind::unavailable) {
      GTEST_SKIP() << "no Secret Service on the session bus: " << probe.error().message;
    }
    if (auto writable = store->write(service, kBearerUser, "probe"); !writable) {
      GTEST_SKIP() << "the Secret Service cannot store items (is the keyring unlocked?): " << writable.error().message;
    }
    (void)store->remove(service, kBearerUser);
  }
  // The outcome is ignored because a test may already have removed the entry. GoogleTest runs this
  // after a skip in SetUp as well.
  void TearDown() override {
    if (store) (void)store->remove(service, kBearerUser);
  }

  // A service name of its own, so a developer's real sign-in is never touched.
  const std::string service = "com.quillow.desktop.test-" + std::to_string(::getpid());
  std::shared_ptr<platform::CredentialStore> store = platform::make_system_credential_store();
};

TEST_F(SecretService, stores_reads_back_replaces_and_deletes_the_bearer) {
  auto none = store->read(service, kBearerUser);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, CredentialError::Kind::no_entry);

  ASSERT_TRUE(store->write(service, kBearerUser, "tok-first")) << "write failed";
  // Overwrites the first value with one that has outer spaces and a two-byte UTF-8 character,
  // which must come back byte for byte.
  ASSERT_TRUE(store->write(service, kBearerUser, " tok-\xC3\xA9 second ")) << "replace failed";
  auto read = store->read(service, kBearerUser);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, " tok-\xC3\xA9 second ");

  ASSERT_TRUE(store->remove(service, kBearerUser));
  // A second removal reports `no_entry`, so callers can tell it from one that deleted something.
  auto gone = store->remove(service, kBearerUser);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, CredentialError::Kind::no_entry);
}

TEST_F(SecretService, the_session_survives_a_restart_through_the_store) {
  testing::TestApp t;
  register_credits_cache(*t.app);
  {
    // The first controller is gone before the second is made, so the token can pass between them
    // just through the store.
    AuthController first(store, service);
    auto saved = save_bearer(first, "tok-restart");
    ASSERT_TRUE(saved);
    // Waits for the write to finish before the reading side starts.
    ASSERT_TRUE(saved->wait());
  }
  AuthController second(store, service);
  load_saved_bearer(*t.app, second);
  EXPECT_EQ(second.read_bearer(), "tok-restart");
  // Declared outside the block so the wait happens after the session gate is released; the
  // sign-out itself runs with the gate held.
  std::optional<platform::PendingCredential<>> removal;
  {
    std::lock_guard gate(second.session_gate());
    removal = local_sign_out(*t.app, second);
  }
  EXPECT_TRUE(removal->wait());
  auto gone = store->read(service, kBearerUser);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, CredentialError::Kind::no_entry);
}

}  // namespace
}  // namespace quillow::auth
