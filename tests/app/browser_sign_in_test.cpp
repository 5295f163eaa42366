// A browser sign-in through the built program: the control panel's button,
// the desktop's opener (here an `xdg-open` of the test's that only notes the
// address), the stand-in's sign-in page and the program's loopback callback,
// then the keyring and a second start.

#include "running_app.h"
#include "secret_service.h"
#include "standin_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>

namespace quillow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kControlPanel = "/pets";

// An `xdg-open` put first on the program's PATH: the shell's opener runs it
// with the address, and it writes that address to a file instead of showing it.
class StandInBrowser {
 public:
  StandInBrowser() {
    fs::create_directories(bin());
    write_text(bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (home_.path / "opened").string() + "'\n");
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }

  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return bin().string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  // The addresses it was asked to open, one each.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(home_.path / "opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path bin() const { return home_.path / "bin"; }
  KeptHome home_;
};

struct BrowserAnswer {
  int status = 0;
  std::string body;
  std::string location;
};

// One GET as a browser sends it, redirects not followed; the stand-in's
// certificate is trusted through its test CA.
std::expected<BrowserAnswer, std::string> browser_get(const std::string& url, const fs::path& ca) {
  const auto scheme_end = url.find("://");
  const auto origin_end = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
  if (origin_end == std::string::npos) return std::unexpected("not an address with a path: " + url);
  httplib::Client client(url.substr(0, origin_end));
  client.set_ca_cert_path(ca.string());
  client.enable_server_certificate_verification(true);
  client.set_url_encode(false);
  client.set_connection_timeout(5s);
  client.set_read_timeout(10s);
  auto answer = client.Get(url.substr(origin_end));
  if (!answer) return std::unexpected("GET " + url + ": " + httplib::to_string(answer.error()));
  return BrowserAnswer{answer->status, answer->body, answer->get_header_value("Location")};
}

std::string html_unescape(std::string text) {
  static const std::vector<std::pair<std::string, std::string>> entities = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

// The link of the sign-in page's entry that starts with `label`.
std::optional<std::string> link_to(const std::string& page, const std::string& label) {
  const std::string open = "<a href=\"";
  for (auto at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const auto href = at + open.size();
    const auto href_end = page.find("\">", href);
    if (href_end == std::string::npos) break;
    if (page.compare(href_end + 2, label.size(), label) == 0) return html_unescape(page.substr(href, href_end - href));
  }
  return std::nullopt;
}

// The value of `name` in the address's query, as it is written there.
std::optional<std::string> query_value(const std::string& url, const std::string& name) {
  const auto question = url.find('?');
  if (question == std::string::npos) return std::nullopt;
  std::istringstream pairs(url.substr(question + 1));
  for (std::string pair; std::getline(pairs, pair, '&');) {
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string with_query_value(std::string url, const std::string& name, const std::string& value) {
  const auto start = url.find(name + "=", url.find('?')) + name.size() + 1;
  const auto end = url.find('&', start);
  return url.replace(start, end == std::string::npos ? url.size() - start : end - start, value);
}

// What the account card shows, read from the general tab.
constexpr const char* kCard =
    "(() => { if (location.hash !== '#/general') location.hash = '#/general'; "
    "const c = document.querySelector('[data-testid=\"account-card\"]'); if (!c) return null; "
    "const text = s => { const e = c.querySelector(s); return e ? e.textContent : null; }; "
    "return {status: c.dataset.status, name: text('.account-card-name'), email: text('.account-card-email'), "
    "waiting: text('.control-panel-sign-in-flow__copy'), notice: text('.account-card-notice'), "
    "error: text('.account-card-error')}; })()";

// Waits until the card shows `expected`; the last card seen otherwise.
std::expected<void, std::string> card_shows(RunningApp& app, const Json& expected) {
  Json shown;
  const bool seen = eventually(
      [&] {
        auto r = app.evaluate(kControlPanel, kCard, 2s);
        if (r) shown = *r;
        return r && *r == expected;
      },
      30s, 200ms);
  if (seen) return {};
  return std::unexpected("the card shows " + shown.dump() + ", expected " + expected.dump());
}

Json card(const char* status, const Json& user = nullptr, const Json& waiting = nullptr) {
  return {{"status", status},
          {"name", user.is_null() ? Json(nullptr) : user["name"]},
          {"email", user.is_null() ? Json(nullptr) : user["email"]},
          {"waiting", waiting},
          {"notice", nullptr},
          {"error", nullptr}};
}

void quit(RunningApp& app) {
  auto r = app.invoke("/pet", "request_pet_exit");
  ASSERT_TRUE(!r || (*r)["ok"] == true) << (r ? r->dump() : r.error());
  auto code = app.wait_for_exit(20s);
  ASSERT_TRUE(code) << "still running after a quit request\n" << app.output();
  EXPECT_EQ(*code, 0) << app.output();
}

Json fixture() {
  return Json::parse(R"({
    "users": [
      {"id": "user-bo", "name": "Bo Reed", "email": "bo@example.test", "image": null, "tokens": [],
       "credits": {"uiVisible": false, "balance": 0}},
      {"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null, "tokens": [],
       "credits": {"uiVisible": false, "balance": 0}}
    ],
    "signIn": {"autoApprove": false},
    "refresh": {}
  })");
}

TEST(BrowserSignIn, the_sign_in_button_goes_through_the_browser_to_a_saved_sign_in_that_a_restart_keeps) {
  auto secrets = PrivateSecretService::start();
  if (!secrets) GTEST_SKIP() << "no Secret Service of the test's own: " << secrets.error();
  auto standin = StandInService::start(fixture());
  ASSERT_TRUE(standin) << standin.error();
  const Json ada = fixture()["users"][1];
  StandInBrowser browser;
  KeptHome home;
  AppOptions options{.tray_host = false, .own_display = true, .home = home.path};
  options.environment = (*standin)->program_environment();
  options.environment["DBUS_SESSION_BUS_ADDRESS"] = (*secrets)->bus_address();
  options.environment["PATH"] = browser.path_variable();

  auto first = RunningApp::start_loaded(options, {kControlPanel, "/pet"});
  ASSERT_TRUE(first) << first.error();
  RunningApp& app = **first;
  auto signed_out = card_shows(app, card("signedOut"));
  ASSERT_TRUE(signed_out) << signed_out.error() << "\n" << app.output();

  // The person presses "Sign in"; the program sends the browser to the service's sign-in page.
  auto pressed = app.evaluate(kControlPanel,
                              "(() => { const b = document.querySelector('[data-testid=\"account-card\"] button'); "
                              "if (!b || b.disabled) return null; b.click(); return b.textContent; })()");
  ASSERT_TRUE(pressed) << pressed.error();
  ASSERT_EQ(*pressed, "Sign in");
  ASSERT_TRUE(eventually([&] { return !browser.opened().empty(); }, 20s)) << app.output();
  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string sign_in_url = browser.opened()[0];
  ASSERT_TRUE(sign_in_url.starts_with((*standin)->https_base() + "/auth/zonel?client_id=quillow-zonel&state="))
      << sign_in_url;
  const Json waiting_card = card("signingIn", nullptr, "Finish sign-in in your browser, then return here.");
  auto waiting = card_shows(app, waiting_card);
  ASSERT_TRUE(waiting) << waiting.error();

  // The browser: the sign-in page lists the accounts; choosing one sends it to the program's callback.
  auto page = browser_get(sign_in_url, (*standin)->ca_file());
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->status, 200) << page->body;
  auto choice = link_to(page->body, ada["name"].get<std::string>());
  ASSERT_TRUE(choice) << page->body;
  auto approved = browser_get((*standin)->https_base() + *choice, (*standin)->ca_file());
  ASSERT_TRUE(approved) << approved.error();
  ASSERT_EQ(approved->status, 302) << approved->body;
  const std::string callback = approved->location;
  const auto port = query_value(sign_in_url, "port");
  ASSERT_TRUE(port) << sign_in_url;
  ASSERT_TRUE(callback.starts_with("http://127.0.0.1:" + *port + "/auth/callback?")) << callback;
  ASSERT_EQ(query_value(callback, "state"), query_value(sign_in_url, "state")) << callback;

  // A callback with another state is refused; the sign-in keeps waiting, nothing is exchanged,
  // and the real callback below still reaches the same listener.
  auto forged = browser_get(with_query_value(callback, "state", "forged-state"), (*standin)->ca_file());
  ASSERT_TRUE(forged) << forged.error();
  EXPECT_EQ(forged->status, 400);
  EXPECT_NE(forged->body.find("State mismatch"), std::string::npos) << forged->body;
  auto still_waiting = app.invoke(kControlPanel, "get_account_state");
  ASSERT_TRUE(still_waiting) << still_waiting.error();
  EXPECT_EQ((*still_waiting)["value"].value("status", ""), "signingIn") << still_waiting->dump();
  auto unchanged = card_shows(app, waiting_card);
  EXPECT_TRUE(unchanged) << unchanged.error();
  EXPECT_TRUE((*standin)->requests_to("/api/auth/zonel/token").empty());

  // The real callback: the program exchanges the code and saves the bearer.
  auto done = browser_get(callback, (*standin)->ca_file());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->status, 200);
  EXPECT_NE(done->body.find("Quillow sign-in complete."), std::string::npos) << done->body;
  auto signed_in = card_shows(app, card("signedIn", ada));
  ASSERT_TRUE(signed_in) << signed_in.error() << "\n" << app.output();
  const Json exchanges = (*standin)->requests_to("/api/auth/zonel/token");
  ASSERT_EQ(exchanges.size(), 1u) << exchanges.dump();
  const Json exchanged = Json::parse(exchanges[0].value("body", ""), nullptr, false);
  EXPECT_EQ(exchanged.value("token", ""), query_value(callback, "code"));
  EXPECT_EQ(exchanged.value("state", ""), query_value(callback, "state"));

  // Saved: the keyring holds the bearer, and the state carries no keyring notice.
  std::optional<std::string> bearer;
  EXPECT_TRUE(eventually(
      [&] {
        bearer = (*secrets)->lookup(bearer_entry());
        return bearer && !bearer->empty();
      },
      30s, 200ms));
  ASSERT_TRUE(bearer);
  auto state = app.invoke(kControlPanel, "get_account_state");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["value"],
            Json({{"status", "signedIn"},
                  {"user", {{"id", ada["id"]}, {"name", ada["name"]}, {"email", ada["email"]}, {"image", nullptr}}}}));
  auto errors = app.page_errors(kControlPanel);
  ASSERT_TRUE(errors) << errors.error();
  for (const auto& e : *errors) ADD_FAILURE() << e;
  quit(app);
  first->reset();

  // A second start reads the bearer back and checks it with the service: still signed in, nothing opened.
  const std::size_t checks_before = (*standin)->requests_to("/api/auth/get-session").size();
  auto second = RunningApp::start_loaded(options, {kControlPanel});
  ASSERT_TRUE(second) << second.error();
  auto again = card_shows(**second, card("signedIn", ada));
  EXPECT_TRUE(again) << again.error() << "\n" << (*second)->output();
  const Json checks = (*standin)->requests_to("/api/auth/get-session");
  ASSERT_GT(checks.size(), checks_before) << checks.dump();
  EXPECT_EQ(checks.back()["headers"].value("authorization", ""), "Bearer " + *bearer);
  EXPECT_EQ(browser.opened().size(), 1u);
}

}  // namespace
}  // namespace quillow::testing
