#include "account_harness.h"

#include <auth/account_credits.h>

#include <gtest/gtest.h>

#include <future>

namespace quillow::auth {
namespace {

using testing::AccountHarness;

SessionUser user(const char* id) { return {id, "Name", "e@x", std::nullopt, std::nullopt}; }

class Credits : public ::testing::Test {
 protected:
  // Sets the bearer before the state, so signedIn is not announced while the token is still
  // missing. The store is not touched; a test that needs a saved token puts it there itself.
  void sign_in(const char* id, const char* bearer) {
    h.auth->replace_bearer(bearer);
    set_account_state_gated(*h.t.app, *h.auth, AccountState::signed_in(user(id)));
  }
  // Without a value the key is left out, which lets a test tell an absent forceRefresh from an
  // explicit false.
  CommandResult credits(std::optional<bool> force = std::nullopt) {
    Json args = Json::object();
    if (force) args["forceRefresh"] = *force;
    return h.call("get_account_credits", args);
  }
  std::size_t asked() { return h.standin.requests_to("/api/desktop/credits").size(); }

  AccountHarness h;
};

TEST_F(Credits, signed_out_or_offline_asks_nothing) {
  auto out = credits();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Json({{"uiVisible", false}}));
  // A known user is not enough: while verification is pending the answer stays hidden and no
  // request goes out.
  set_account_state_gated(*h.t.app, *h.auth, AccountState::offline_pending(user("user-ada")));
  EXPECT_EQ(*credits(), Json({{"uiVisible", false}}));
  EXPECT_EQ(asked(), 0u);
}

TEST_F(Credits, cached_for_thirty_seconds_per_account) {
  sign_in("user-ada", "tok-ada");
  EXPECT_EQ(*credits(), Json({{"uiVisible", true}, {"balance", 120}}));
  EXPECT_EQ(*credits(false), Json({{"uiVisible", true}, {"balance", 120}}));
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(credits(true));  // forced: skips the cache
  EXPECT_EQ(asked(), 2u);

  // Offline keeps the cache; signing out empties it.
  set_account_state_gated(*h.t.app, *h.auth, AccountState::offline_pending());
  EXPECT_TRUE(credits());
  sign_in("user-ada", "tok-ada");
  EXPECT_TRUE(credits());
  // Still 2: the offline call asked nothing, and ada's next call was served from the entry stored
  // before going offline.
  EXPECT_EQ(asked(), 2u);

  // Ada's entry is still fresh here, so a cache that ignored the account would answer 120 instead
  // of 5000.
  sign_in("user-bo", "tok-bo");
  EXPECT_EQ(*credits(), Json({{"uiVisible", true}, {"balance", 5000}}));
  EXPECT_EQ(asked(), 3u);
  EXPECT_EQ(h.standin.requests_to("/api/desktop/credits").back()["headers"]["authorization"], "Bearer tok-bo");
}

TEST_F(Credits, answers_of_the_service) {
  // Each case sets exactly one of value and error, and the loop uses value to decide which to
  // check.
  struct Case {
    Json rule;
    std::optional<Json> value;         // the command's answer
    std::optional<std::string> error;  // or its failure text (prefix)
    bool cached;
  };
  // A 404 or 500 is a successful command carrying an error text, and is not cached. A 401 hides
  // the credits and is cached like a normal answer. A balance of -5 becomes 0, and a hidden answer
  // drops its balance. A body with a missing flag, a fractional balance or a repeated key fails
  // the command.
  const Case cases[] = {
      {{{"status", 404}}, Json{{"uiVisible", true}, {"error", "Credits are temporarily unavailable."}}, {}, false},
      {{{"status", 401}}, Json{{"uiVisible", false}}, {}, true},
      {{{"status", 500}}, Json{{"uiVisible", true}, {"error", "Could not load credits (HTTP 500)."}}, {}, false},
      {{{"body", R"({"uiVisible":true,"balance":-5})"}}, Json{{"uiVisible", true}, {"balance", 0}}, {}, true},
      {{{"body", R"({"uiVisible":false,"balance":9})"}}, Json{{"uiVisible", false}}, {}, true},
      {{{"body", R"({"balance":9})"}}, std::nullopt, "Unexpected credits response: ", false},
      {{{"body", R"({"uiVisible":true,"balance":1.5})"}}, std::nullopt, "Unexpected credits response: ", false},
      {{{"body", R"({"uiVisible":true,"balance":1,"balance":2})"}},
       std::nullopt,
       "Unexpected credits response: ",
       false},
  };
  sign_in("user-ada", "tok-ada");
  for (const auto& c : cases) {
    // Without this, an answer cached by one case would serve the next, and that case's rule would
    // never be reached.
    clear_credits_cache(*h.t.app);
    Json rule = c.rule;
    rule["path"] = "/api/desktop/credits";
    rule["times"] = 1;
    h.standin.add_rule(rule);
    auto out = credits();
    if (c.value) {
      ASSERT_TRUE(out) << rule.dump();
      EXPECT_EQ(*out, *c.value) << rule.dump();
    } else {
      ASSERT_FALSE(out) << rule.dump();
      // Compares a prefix because the text goes on with details of what was wrong with the body.
      EXPECT_TRUE(out.error().get<std::string>().starts_with(*c.error)) << out.error();
    }
    // A cached value answers the next call without asking.
    auto before = asked();
    (void)credits();
    EXPECT_EQ(asked() == before, c.cached) << rule.dump();
  }
}

TEST_F(Credits, failures_are_one_readable_text) {
  // Sets the state directly, without sign_in(), to get a signed-in account that has no bearer.
  set_account_state_gated(*h.t.app, *h.auth, AccountState::signed_in(user("user-ada")));
  auto missing = credits();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Not signed in.");

  h.auth->replace_bearer("tok-ada");
  testing::ScopedEnv env;
  // The harness is already running, so this takes effect only if the base address is read again
  // for the request. With no listener on the port, the connection fails.
  env.set("QUILLOW_SERVICE_BASE_URL", "https://127.0.0.1:" + std::to_string(testing::unused_port()));
  auto offline = credits(true);
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().get<std::string>().starts_with("Network error while loading credits: "));
}

TEST_F(Credits, a_sign_out_while_loading_makes_the_load_fail) {
  sign_in("user-ada", "tok-ada");
  h.standin.add_rule(
      {{"path", "/api/desktop/credits"}, {"hang", 1.0}, {"times", 1}, {"body", R"({"uiVisible":true,"balance":7})"}});
  // call() blocks until it is answered, so the load needs its own thread for the sign-out to
  // overtake it.
  auto load = std::async(std::launch::async, [&] { return credits(); });
  ASSERT_TRUE(testing::eventually([&] { return asked() == 1; }));
  ASSERT_TRUE(h.call("sign_out_account"));
  auto out = load.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Account changed.");
  // Nothing was cached for the old account.
  sign_in("user-ada", "tok-ada");
  // The balance tells the sources apart: 7 would mean the abandoned load was cached, while 8 shows
  // that a new request was made.
  h.standin.add_rule({{"path", "/api/desktop/credits"}, {"times", 1}, {"body", R"({"uiVisible":true,"balance":8})"}});
  EXPECT_EQ(*credits(), Json({{"uiVisible", true}, {"balance", 8}}));
}

TEST_F(Credits, sign_out_is_local_first_then_remote) {
  h.store->set_bearer("tok-ada");
  sign_in("user-ada", "tok-ada");
  ASSERT_TRUE(h.call("sign_out_account"));
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_FALSE(h.store->bearer());
  EXPECT_FALSE(h.auth->read_bearer());
  auto remote = h.standin.requests_to("/api/auth/sign-out");
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0]["method"], "POST");
  // Memory and store are empty by now, so the command must take the token before it clears them
  // and pass it to the remote call.
  EXPECT_EQ(remote[0]["headers"]["authorization"], "Bearer tok-ada");
  EXPECT_EQ(remote[0]["body"], "");

  // Already signed out: nothing is sent, the state is broadcast again.
  auto events = h.state_events().size();
  ASSERT_TRUE(h.call("sign_out_account"));
  EXPECT_EQ(h.state_events().size(), events + 1);
  EXPECT_EQ(h.standin.requests_to("/api/auth/sign-out").size(), 1u);

  // A failing service changes nothing locally.
  h.auth->replace_bearer("tok-bo");
  h.standin.add_rule({{"path", "/api/auth/sign-out"}, {"status", 500}});
  ASSERT_TRUE(h.call("sign_out_account"));
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_EQ(h.standin.requests_to("/api/auth/sign-out").size(), 2u);
}

TEST_F(Credits, sign_out_answers_while_other_service_calls_hang) {
  sign_in("user-ada", "tok-ada");
  // The hang of 120 s outlasts the 60 s limit of call(), so a sign-out stuck behind these loads
  // would fail the test and not merely slow it down.
  h.standin.add_rule({{"path", "/api/desktop/credits"}, {"hang", 120}});
  constexpr int kHanging = 6;  // more than the runtime keeps workers
  std::vector<std::future<CommandResult>> loads;
  for (int i = 0; i < kHanging; ++i) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    loads.push_back(promise->get_future());
    // Dispatches directly because h.call() would block on the first load. The forced refresh makes
    // each one ask the service.
    h.router.dispatch(*h.t.app, CommandCall{"get_account_credits", Json{{"forceRefresh", true}}, false, "control-panel",
                                            [promise](CommandResult r) { promise->set_value(std::move(r)); }});
  }
  // All six requests must be in flight before signing out, or free workers could hide a dependence
  // between the calls.
  ASSERT_TRUE(testing::eventually([&] { return asked() == kHanging; }));

  ASSERT_TRUE(h.call("sign_out_account"));
  EXPECT_EQ(h.state(), AccountState::signed_out());
  // The loads are still waiting for the stand-in: sign-out did not queue behind them.
  for (auto& load : loads) EXPECT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace quillow::auth
