#include "account_harness.h"

#include <auth/account_credits.h>
#include <auth/session_check.h>
#include <auth/web_api.h>

#include <gtest/gtest.h>

#include <future>

namespace quillow::auth {
namespace {

using namespace std::chrono_literals;
using testing::AccountHarness;

SessionUser ada() { return {"user-ada", "Ada Quill", "ada@example.test", std::nullopt, std::nullopt}; }

class SessionCheck : public ::testing::Test {
 protected:
  // The order matters when a test calls this repeatedly: a removal still in the queue would
  // otherwise delete the token just set. Loading then brings the stored value into the
  // controller's memory.
  void with_saved_bearer(const std::string& bearer) {
    h.flush_store();  // a removal queued by an earlier sign-out goes first
    h.store->set_bearer(bearer);
    load_saved_bearer(*h.t.app, *h.auth);
  }
  // True means that the check ran to an end, even one that leaves the session offline or discards
  // the answer. False means that it was stopped.
  bool verify() { return verify_session(*h.t.app, *h.auth, {}); }

  AccountHarness h;
};

TEST_F(SessionCheck, a_valid_bearer_signs_in) {
  with_saved_bearer("tok-ada");
  EXPECT_TRUE(verify());
  EXPECT_EQ(h.state(), AccountState::signed_in(ada()));
  EXPECT_EQ(h.auth->read_bearer(), "tok-ada");
  auto seen = h.standin.requests_to("/api/auth/get-session");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer tok-ada");
}

TEST_F(SessionCheck, a_refreshed_token_from_the_response_header_is_saved_and_used) {
  with_saved_bearer("tok-ada-old");
  EXPECT_TRUE(verify());
  EXPECT_EQ(h.state(), AccountState::signed_in(ada()));
  // The new token is in memory as soon as the check returns, while the store is read after a flush
  // because its write is queued.
  EXPECT_EQ(h.auth->read_bearer(), "tok-ada-new");
  h.flush_store();
  EXPECT_EQ(h.store->bearer(), "tok-ada-new");
  // Later requests carry the new token.
  ASSERT_TRUE(get_account_credits(*h.t.app, true));
  auto credits = h.standin.requests_to("/api/desktop/credits");
  ASSERT_EQ(credits.size(), 1u);
  EXPECT_EQ(credits[0]["headers"]["authorization"], "Bearer tok-ada-new");
}

TEST_F(SessionCheck, rejected_token_signs_out_locally_and_deletes_the_stored_bearer) {
  with_saved_bearer("tok-revoked");
  h.auth->set_hooks({});
  auto before = h.auth->generation();
  EXPECT_TRUE(verify());
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_FALSE(h.auth->read_bearer());
  h.flush_store();
  EXPECT_FALSE(h.store->bearer());
  // The generation has to rise so that work begun under the old session can be recognised as
  // stale.
  EXPECT_GT(h.auth->generation(), before);
}

TEST_F(SessionCheck, answers_and_what_they_mean) {
  struct Case {
    Json rule;
    AccountState::Status status;
  };
  // An answer that is readable but names no user means signed out; one that cannot be understood
  // leaves the question open and gives the offline state. A list counts through the user object in
  // it, so `[{...}]` signs in and `[1,2]` does not. A repeated `user` key is treated as
  // unreadable, where taking the last one would have meant signed out.
  const Case cases[] = {
      {{{"body", "null"}}, AccountState::Status::signed_out},
      {{{"body", R"({"session":{}})"}}, AccountState::Status::signed_out},
      {{{"body", R"({"user":null})"}}, AccountState::Status::signed_out},
      {{{"body", R"([{"id":"user-ada","name":"Ada Quill","email":"ada@example.test"}])"}},
       AccountState::Status::signed_in},
      {{{"body", R"([1,2])"}}, AccountState::Status::offline_pending_verification},
      {{{"body", R"({"user":{"id":"a","name":"b","email":"c"},"user":null})"}},
       AccountState::Status::offline_pending_verification},
      {{{"body", "<html>oops</html>"}}, AccountState::Status::offline_pending_verification},
      {{{"body", R"({"user":{"id":"a"}})"}}, AccountState::Status::offline_pending_verification},
      {{{"body", "42"}}, AccountState::Status::offline_pending_verification},
      {{{"status", 503}, {"body", "{}"}}, AccountState::Status::offline_pending_verification},
  };
  for (const auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = "/api/auth/get-session";
    // The rule is used up by one request, so the next case meets its own rule.
    rule["times"] = 1;
    h.standin.add_rule(rule);
    with_saved_bearer("tok-ada");
    EXPECT_TRUE(verify());
    // The failing rule is printed, since the cases share these assertions.
    EXPECT_EQ(h.state().status, c.status) << rule.dump();
    EXPECT_EQ(h.state().user.has_value(), c.status == AccountState::Status::signed_in) << rule.dump();
  }
}

TEST_F(SessionCheck, an_empty_or_unprintable_refresh_header_keeps_the_old_token) {
  // The second value holds a control byte. The session itself is valid in both rounds, so just the
  // offered replacement token is to be ignored.
  for (const char* header : {"", "bad\x01token"}) {
    h.standin.add_rule({{"path", "/api/auth/get-session"},
                        {"times", 1},
                        {"headers", {{"set-auth-token", header}}},
                        {"body", R"({"user":{"id":"user-ada","name":"Ada Quill","email":"ada@example.test"}})"}});
    with_saved_bearer("tok-ada");
    EXPECT_TRUE(verify());
    EXPECT_EQ(h.auth->read_bearer(), "tok-ada");
    EXPECT_EQ(h.store->bearer(), "tok-ada");
  }
}

TEST_F(SessionCheck, an_unreachable_service_gives_the_offline_state) {
  testing::ScopedEnv env;
  // The port is bound but not listening, so the connection is refused at once and the test need
  // not sit through a time-out.
  env.set("QUILLOW_SERVICE_BASE_URL", "https://127.0.0.1:" + std::to_string(testing::unused_port()));
  with_saved_bearer("tok-ada");
  EXPECT_TRUE(verify());
  EXPECT_EQ(h.state(), AccountState::offline_pending());
  EXPECT_EQ(h.auth->read_bearer(), "tok-ada");  // kept for the next attempt
  EXPECT_EQ(h.store->bearer(), "tok-ada");
}

TEST_F(SessionCheck, a_sign_out_during_the_request_discards_its_answer) {
  h.standin.add_rule({{"path", "/api/auth/get-session"},
                      {"hang", 1.0},
                      {"status", 200},
                      {"body", R"({"user":{"id":"user-ada","name":"Ada Quill","email":"ada@example.test"}})"}});
  with_saved_bearer("tok-ada");
  auto check = std::async(std::launch::async, [&] { return verify(); });
  ASSERT_TRUE(testing::eventually([&] { return !h.standin.requests_to("/api/auth/get-session").empty(); }));
  ASSERT_TRUE(h.call("sign_out_account"));
  // The check still counts as completed, though its answer names a valid user and is thrown away.
  EXPECT_TRUE(check.get());
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_FALSE(h.auth->read_bearer());
}

TEST_F(SessionCheck, a_stopped_check_applies_nothing) {
  h.standin.add_rule({{"path", "/api/auth/get-session"}, {"hang", 30}});
  with_saved_bearer("tok-ada");
  // The deadline comes after 300 ms and the answer would take 30 s, so the check is cut off while
  // waiting.
  net::SendControl control{nullptr, std::chrono::steady_clock::now() + 300ms};
  EXPECT_FALSE(verify_session(*h.t.app, *h.auth, control));
  // Loading a bearer does not change the account state, so this is the state from before the
  // check.
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_EQ(h.auth->read_bearer(), "tok-ada");
}

TEST_F(SessionCheck, an_offline_session_is_checked_again_at_most_once_a_minute) {
  with_saved_bearer("tok-ada");
  auto asked = [&] { return h.standin.requests_to("/api/auth/get-session").size(); };
  // Signed out: nothing to check.
  ASSERT_TRUE(h.call("recheck_account_session"));
  EXPECT_EQ(asked(), 0u);

  // Puts the session in the state that a recheck acts on, without a failed request that would add
  // to the count.
  set_account_state_gated(*h.t.app, *h.auth, AccountState::offline_pending());
  ASSERT_TRUE(h.call("recheck_account_session"));
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(h.state(), AccountState::signed_in(ada()));

  // Offline again within the minute: the next focus asks nothing.
  set_account_state_gated(*h.t.app, *h.auth, AccountState::offline_pending());
  ASSERT_TRUE(h.call("recheck_account_session"));
  // The count is still one and the state stays offline although the token is valid: the limit
  // holds back the request itself.
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(h.state(), AccountState::offline_pending());
}

}  // namespace
}  // namespace quillow::auth
