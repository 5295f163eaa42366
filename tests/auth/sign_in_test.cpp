#include "account_harness.h"

#include <auth/flow.h>
#include <auth/pkce.h>
#include <auth/web_api.h>
#include <net/url.h>

#include <gtest/gtest.h>

namespace quillow::auth {
namespace {

using namespace std::chrono_literals;
using platform::CredentialError;
using testing::AccountHarness;
using testing::browser_get;

// Finds the name together with the separator before it and the equals sign after it, so
// `code_challenge` does not match `code_challenge_method`. The value starts after both signs: for
// `port` that is 4 + 2 = 6 characters on. For the last parameter the search for `&` gives npos,
// and the resulting large count makes substr run to the end. The value is not percent-decoded.
std::string query_value(const std::string& url, const std::string& name) {
  auto pos = url.find("&" + name + "=");
  if (pos == std::string::npos) pos = url.find("?" + name + "=");
  if (pos == std::string::npos) return {};
  auto start = pos + name.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

class SignIn : public ::testing::Test {
 protected:
  // Starts a sign-in and answers the URL the browser was sent to.
  std::string start() {
    // Tests may start more than once, so the check is that one URL was added, not that one exists.
    auto before = h.t.shell.opened_urls().size();
    auto started = h.call("start_account_login");
    EXPECT_TRUE(started) << (started ? "" : started.error().dump());
    auto urls = h.t.shell.opened_urls();
    EXPECT_EQ(urls.size(), before + 1);
    return urls.empty() ? std::string() : urls.back();
  }
  // Throws when the URL has no port, since stoi refuses empty text.
  int port_of(const std::string& url) { return std::stoi(query_value(url, "port")); }

  AccountHarness h;
};

TEST_F(SignIn, browser_sign_in_start_to_finish) {
  // Hidden beforehand so that its being visible later proves that finishing the sign-in brought it
  // back.
  ASSERT_TRUE(h.t.shell.hide("control-panel"));
  auto url = start();
  EXPECT_TRUE(url.starts_with(h.standin.https_base() + "/auth/zonel?client_id=quillow-zonel&state=")) << url;
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(url, "state").size(), 48u);
  EXPECT_EQ(query_value(url, "code_challenge").size(), 43u);
  EXPECT_EQ(h.state(), AccountState::signing_in("Waiting for your browser to finish sign-in\u2026"));
  EXPECT_FALSE(h.t.shell.window("control-panel")->visible);

  // The browser: the stand-in approves at once and redirects to the callback.
  auto page = browser_get(url);
  // The client follows the redirect from the service to the loopback listener, so this is the
  // listener's page.
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("Quillow sign-in complete."), std::string::npos);

  ASSERT_TRUE(h.wait_for_status("signedIn"));
  // Signed in is reached before the keyring write is done, hence a second wait for the saved mark.
  ASSERT_TRUE(testing::eventually([&] { return h.state().keyring == AccountState::Keyring::saved; }));
  auto state = h.state();
  EXPECT_EQ(state.user->id, "user-ada");
  EXPECT_EQ(state.user->email, "ada@example.test");
  auto bearer = h.auth->read_bearer();
  ASSERT_TRUE(bearer);
  EXPECT_TRUE(bearer->starts_with("user-ada-session-"));
  // The token in memory and the stored one must be the same, not merely both present.
  EXPECT_EQ(h.store->bearer(), bearer);
  EXPECT_TRUE(h.t.shell.window("control-panel")->visible);
  EXPECT_FALSE(h.auth->active_login_generation());
  EXPECT_TRUE(testing::port_closed(port_of(url)));

  // The exchange carried the code, the state and the verifier of this sign-in.
  auto exchange = h.standin.requests_to("/api/auth/zonel/token");
  ASSERT_EQ(exchange.size(), 1u);
  auto body = exchange[0]["body"].get<std::string>();
  // Checked on the raw text because parsed values would not show which field comes first.
  EXPECT_TRUE(body.starts_with(R"({"code_verifier":")")) << body;
  auto sent = Json::parse(body);
  EXPECT_EQ(sent["state"], query_value(url, "state"));
  // Hashes the verifier that was sent and compares it with the challenge in the browser's URL, the
  // same link that PKCE asks a service to check.
  EXPECT_EQ(code_challenge(sent["code_verifier"].get<std::string>()), query_value(url, "code_challenge"));
  EXPECT_FALSE(exchange[0]["headers"].contains("authorization"));

  // The page saw signingIn, then signedIn while the bearer was being saved, then signedIn.
  auto events = h.state_events();
  // Counted from the end, so events sent before these three do not matter.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3]["status"], "signingIn");
  EXPECT_EQ(events[events.size() - 2]["status"], "signedIn");
  EXPECT_EQ(events[events.size() - 2]["keyring"], "saving");
  EXPECT_EQ(events.back()["status"], "signedIn");
  // A finished save is told to the page by leaving out both fields, not by a value of its own.
  EXPECT_FALSE(events.back().contains("keyring"));
  EXPECT_FALSE(events.back().contains("message"));
}

TEST_F(SignIn, cancel_stops_the_listener_and_a_late_exchange_changes_nothing) {
  // The delayed answer is a valid token, so the cancel alone has to keep it from signing anybody
  // in.
  h.standin.add_rule({{"path", "/api/auth/zonel/token"},
                      {"hang", 1.5},
                      {"status", 200},
                      {"body", R"({"token":"late","user":{"id":"u","name":"n","email":"e"}})"}});
  ASSERT_TRUE(h.t.shell.hide("control-panel"));
  auto url = start();
  // Fetching the page blocks, so it runs aside while this thread cancels in the middle of the
  // exchange.
  auto page = std::async(std::launch::async, [&] { return browser_get(url); });
  ASSERT_TRUE(testing::eventually([&] { return !h.standin.requests_to("/api/auth/zonel/token").empty(); }));
  ASSERT_TRUE(h.call("cancel_account_login"));
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_EQ(page.get().status, 200);
  // Longer than the 1.5 s hang, so the late answer has arrived by the time the state is checked.
  std::this_thread::sleep_for(2s);  // the exchange answers meanwhile
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_FALSE(h.auth->read_bearer());
  EXPECT_FALSE(h.store->bearer());
  EXPECT_FALSE(h.t.shell.window("control-panel")->visible);
}

TEST_F(SignIn, cancel_before_the_callback_leaves_no_time_out_behind) {
  auto url = start();
  ASSERT_TRUE(h.call("cancel_account_login"));
  EXPECT_EQ(h.state(), AccountState::signed_out());
  // A cancel has to close the port promptly; the listener's own maximum wait is not what ends it
  // here.
  EXPECT_TRUE(testing::eventually([&] { return testing::port_closed(port_of(url)); }, 2s));
  // Leaves time for a stray report from the ended listener, which would replace the signed-out
  // state.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h.state(), AccountState::signed_out());
}

TEST_F(SignIn, a_second_start_replaces_the_first) {
  auto first = start();
  auto second = start();
  // The second start binds a port of its own and does not depend on the first one being free
  // again.
  EXPECT_NE(port_of(first), port_of(second));
  EXPECT_TRUE(testing::eventually([&] { return testing::port_closed(port_of(first)); }, 2s));
  // The first listener has ended by now, and its end must not disturb the sign-in that replaced
  // it.
  EXPECT_EQ(h.state().status, AccountState::Status::signing_in);
  // The second sign-in still works.
  EXPECT_EQ(browser_get(second).status, 200);
  EXPECT_TRUE(h.wait_for_status("signedIn"));
}

TEST_F(SignIn, refused_while_an_update_is_required) {
  h.t.app->update_gate().close();
  auto started = h.call("start_account_login");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Quillow must be updated before you can use this feature.");
  // The refusal comes before the browser is involved, and the state below shows that no sign-in
  // was begun.
  EXPECT_TRUE(h.t.shell.opened_urls().empty());
  EXPECT_EQ(h.state(), AccountState::signed_out());
}

TEST_F(SignIn, a_credential_store_that_fails_keeps_the_sign_in_for_this_run) {
  // An absent store and one that refuses the write must lead to the same outcome for the person.
  const CredentialError failures[] = {{CredentialError::Kind::unavailable, "no Secret Service"},
                                      {CredentialError::Kind::failed, "collection is locked"}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.message);
    // A token from an earlier sign-in, to show that a failed write leaves the stored value as it
    // was.
    h.store->set_bearer("previous");
    h.store->write_error = failure;
    EXPECT_EQ(browser_get(start()).status, 200);
    ASSERT_TRUE(testing::eventually([&] { return h.state().keyring == AccountState::Keyring::not_saved; }));
    auto state = h.state();
    EXPECT_EQ(state.user->id, "user-ada");
    EXPECT_EQ(account_state_json(state)["keyring"], "notSaved");
    EXPECT_EQ(account_state_json(state)["message"], "You stay signed in until Quillow quits.");
    // The new token lives in memory alone, which is why the message promises the sign-in just
    // until the program quits.
    EXPECT_TRUE(h.auth->read_bearer()->starts_with("user-ada-session-"));
    EXPECT_EQ(h.store->bearer(), "previous");
    EXPECT_TRUE(h.t.shell.window("control-panel")->visible);
  }
}

// A store showing a prompt nobody sees (a first keyring to create) or a
// session bus that never answers: the sign-in does not wait for it.
TEST_F(SignIn, a_store_that_takes_long_never_holds_up_the_sign_in) {
  // The write takes 1500 ms and the limit is 300 ms, so the keyring mark goes from saving to not
  // saved at about 300 ms and to saved at about 1500 ms.
  h.auth->set_keyring_save_limit(300ms);
  h.store->write_delay = 1500ms;
  EXPECT_EQ(browser_get(start()).status, 200);
  // One second is shorter than the store's delay, so passing shows that the sign-in did not wait
  // for the write.
  ASSERT_TRUE(h.wait_for_status("signedIn", 1s));
  EXPECT_EQ(h.state().keyring, AccountState::Keyring::saving);
  EXPECT_EQ(account_state_json(h.state())["message"],
            "Saving your sign-in to the keyring \u2014 answer the keyring prompt if one is open");
  EXPECT_TRUE(h.auth->read_bearer());
  // The login itself is over although its keyring write is still running.
  EXPECT_FALSE(h.auth->active_login_generation());
  // Past the limit the card says the sign-in lasts for this run ...
  ASSERT_TRUE(testing::eventually([&] { return h.state().keyring == AccountState::Keyring::not_saved; }, 1s));
  // ... until the late answer says it is kept after all.
  ASSERT_TRUE(testing::eventually([&] { return h.state().keyring == AccountState::Keyring::saved; }, 3s));
  EXPECT_EQ(h.store->bearer(), h.auth->read_bearer());

  // Signed out while the store is busy: nothing of that sign-in comes back.
  EXPECT_EQ(browser_get(start()).status, 200);
  ASSERT_TRUE(h.wait_for_status("signedIn", 1s));
  // The slow write of this second sign-in is still under way, so the removal has to line up behind
  // it.
  ASSERT_TRUE(h.call("sign_out_account"));
  EXPECT_EQ(h.state(), AccountState::signed_out());
  h.flush_store();
  // The 300 ms limit has passed by then, and reaching it must not put a not-saved mark on a
  // session that has ended.
  std::this_thread::sleep_for(400ms);  // past the save limit
  EXPECT_EQ(h.state(), AccountState::signed_out());
  EXPECT_FALSE(h.auth->read_bearer());
  EXPECT_FALSE(h.store->bearer());  // the removal waited for the write
}

// The person reads the kind of failure; the log gets the whole story.
TEST_F(SignIn, exchange_answers_become_a_kind_and_a_readable_detail) {
  struct Case {
    Json rule;
    net::ServiceError cause;
    std::string detail;
  };
  const std::string base = h.standin.https_base();
  // A JSON `message` is quoted alone, while a body without one is quoted as it stands. A blank
  // body has nothing to quote, so the detail names the service's address instead. Status 200 with
  // a missing user or with HTML is an invalid response and not an HTTP failure.
  const Case cases[] = {
      {{{"status", 400}, {"body", R"({"message":"code expired"})"}},
       net::ServiceError::http(400),
       "Sign-in failed (HTTP 400 Bad Request): code expired"},
      {{{"status", 400}, {"body", R"({"error":"x"})"}},
       net::ServiceError::http(400),
       R"(Sign-in failed (HTTP 400 Bad Request): {"error":"x"})"},
      {{{"status", 418}, {"body", std::string(250, 'z')}},
       net::ServiceError::http(418),
       "Sign-in failed (HTTP 418 I'm a teapot): " + std::string(200, 'z')},
      {{{"status", 500}, {"body", "  \n"}},
       net::ServiceError::http(500),
       "Sign-in failed (HTTP 500 Internal Server Error). Check your connection to the Quillow production API (" + base +
           ")."},
      {{{"status", 200}, {"body", R"({"token":"t"})"}},
       net::ServiceError::invalid_response(),
       "Unexpected sign-in response: missing field `user`"},
      {{{"status", 200}, {"body", "<html>"}}, net::ServiceError::invalid_response(), "Unexpected sign-in response: "},
  };
  for (const auto& c : cases) {
    Json rule = c.rule;
    rule["path"] = "/api/auth/zonel/token";
    rule["times"] = 1;
    h.standin.add_rule(rule);
    // Calls the exchange directly, without a listener or a browser, so the error can be read
    // before it becomes an account state.
    auto result = exchange_sign_in_code("code", "state", "verifier");
    ASSERT_FALSE(result) << c.detail;
    EXPECT_EQ(result.error().cause, c.cause) << c.detail;
    // Compared by its beginning because the parser's own wording may follow, as in the last case.
    EXPECT_TRUE(result.error().detail.starts_with(c.detail)) << result.error().detail;
  }
  // Network failure names the address and the service.
  testing::ScopedEnv env;
  const auto dead = "https://127.0.0.1:" + std::to_string(testing::unused_port());
  env.set("QUILLOW_SERVICE_BASE_URL", dead);
  auto offline = exchange_sign_in_code("code", "state", "verifier");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().cause, net::ServiceError::network());
  EXPECT_TRUE(
      offline.error().detail.starts_with("Network error while signing in (" + dead + "/api/auth/zonel/token): "));
  // The start and the end are checked and the middle left free, since that part is the network
  // layer's own text.
  EXPECT_TRUE(offline.error().detail.ends_with(". Is " + dead + " reachable?"));
}

// The card shows one line per kind, and its JSON carries the kind for the
// page's translation; the service's own words stay out of it.
TEST(SignInFailure, the_card_says_the_kind_and_not_the_services_words) {
  struct Case {
    net::ServiceError cause;
    std::string message;
    Json json_cause;
  };
  // Two of the causes carry text from the service or the parser and one from the network layer;
  // none of it may appear in the message or the JSON.
  const Case cases[] = {
      {net::ServiceError::network("Failed to connect to 127.0.0.1 port 9"),
       "Sign-in failed: network error",
       {{"kind", "network"}}},
      {net::ServiceError::http(500, "<html>oops</html>"),
       "Sign-in failed: HTTP 500",
       {{"kind", "http"}, {"status", 500}}},
      {net::ServiceError::invalid_response("[json.exception.parse_error.101]"),
       "Sign-in failed: invalid response",
       {{"kind", "invalidResponse"}}},
  };
  for (const auto& c : cases) {
    const auto state = AccountState::sign_in_failed(c.cause);
    const Json json = account_state_json(state);
    // Compares the whole object, so an extra field that leaked the detail would fail the test too.
    EXPECT_EQ(json, Json({{"status", "error"}, {"message", c.message}, {"recoverable", true}, {"cause", c.json_cause}}))
        << json.dump();
  }
}

TEST_F(SignIn, header_token_wins_over_the_body_token) {
  const std::string user = R"("user":{"id":"u1","name":"N","email":"e@x"})";
  // Used up by the direct exchange below, which leaves the later requests to the second rule.
  h.standin.add_rule({{"path", "/api/auth/zonel/token"},
                      {"times", 1},
                      {"headers", {{"set-auth-token", "from-header"}}},
                      {"body", R"({"token":"from-body",)" + user + "}"}});
  auto result = exchange_sign_in_code("c", "s", "v");
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->bearer, "from-header");

  // An empty header token is still the bearer, and storing it is refused.
  h.standin.add_rule({{"path", "/api/auth/zonel/token"},
                      {"headers", {{"set-auth-token", ""}}},
                      {"body", R"({"token":"from-body",)" + user + "}"}});
  // This round goes through the browser flow, as the refusal happens when the token is to be
  // stored. The page still answers 200 although the sign-in ends in an error.
  EXPECT_EQ(browser_get(start()).status, 200);
  ASSERT_TRUE(h.wait_for_status("error"));
  EXPECT_EQ(h.state(), AccountState::error("Refusing to store an empty sign-in token.", true));
  EXPECT_FALSE(h.store->bearer());
}

// A desktop that cannot open the browser: the command fails, the sign-in waits.
class NoBrowserDesktop final : public testing::RecordingDesktop {
 public:
  Result<> open_url(std::string_view) override { return std::unexpected(std::string("no browser is installed")); }
};

TEST_F(SignIn, a_browser_that_cannot_open_fails_the_command_and_the_sign_in_stays_pending) {
  // A desktop of its own without a browser; windows, tray and loop are the recording shell's.
  NoBrowserDesktop desktop;
  auto app = std::make_shared<App>(ShellRoles(h.t.shell, desktop, h.t.shell, h.t.shell),
                                   AppPaths::resolve("com.quillow.desktop"));
  // The new app is given the harness's controller, so `h.state()` and `h.auth` show what the
  // commands on this app do.
  app->state().manage(h.auth);
  auto started = start_account_login(*app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no browser is installed");
  // The failure belongs to the command alone: the login keeps its generation until it is
  // cancelled.
  EXPECT_EQ(h.state().status, AccountState::Status::signing_in);
  EXPECT_TRUE(h.auth->active_login_generation());
  cancel_account_login(*app);
  EXPECT_EQ(h.state(), AccountState::signed_out());
  // Joins the app's background work while `desktop`, declared before the app, still exists.
  app->runtime().join();
}

}  // namespace
}  // namespace quillow::auth
