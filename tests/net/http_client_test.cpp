#include "standin_process.h"

#include <core/ascii.h>
#include <net/http_client.h>
#include <net/url.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quillow::net {
namespace {

using testing::StandIn;

TEST(Url, loopback_test_follows_the_serialised_host) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"https://LOCALHOST:9/x?y=1", true},
      {"http://localhost/", true},
      {"https://127.255.0.1/", true},
      {"https://127.0.0.1:8787", true},
      {"http://[::1]:5000/a", true},
      {"http://[::ffff:127.0.0.1]/", false},
      {"https://localhost.example.test/", false},
      {"https://128.0.0.1/", false},
      {"https://example.test/", false},
      {"http://[::2]/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_loopback_url(*url), c.loopback) << c.url;
  }
}

TEST(Url, debug_origin_never_shows_path_query_or_credentials) {
  // Port 443 is the default for https and drops out of the origin; 8443 in the next case has to
  // stay.
  EXPECT_EQ(origin_for_log("https://api.example.test:443/p?q=secret"), "https://api.example.test");
  EXPECT_EQ(origin_for_log("https://api.example.test:8443/p"), "https://api.example.test:8443");
  EXPECT_EQ(origin_for_log("https://user:pw@api.example.test/p#frag"), "https://api.example.test");
  EXPECT_EQ(origin_for_log("http://[::1]:5000/x"), "http://[::1]:5000");
  // A data: URL parses but has an opaque origin, which is written as "null"; a text that does not
  // parse gets its own marker instead.
  EXPECT_EQ(origin_for_log("data:text/plain,hello"), "null");
  EXPECT_EQ(origin_for_log("not a url"), "(invalid url)");
  EXPECT_EQ(origin_for_log(""), "(invalid url)");
}

TEST(Url, percent_coding) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Encoding works on bytes: the two bytes of "é" become two escapes, and a space becomes %20
  // rather than a plus sign.
  EXPECT_EQ(percent_encode("a b/+\xC3\xA9"), "a%20b%2F%2B%C3%A9");
  // A plus sign is left alone, since this is percent decoding and not form decoding.
  EXPECT_EQ(percent_decode("a%20b%2f+c"), "a b/+c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // Malformed escapes pass through unchanged: "%zz" has no hex digits and "%4" ends too early.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(Bearer, travels_only_to_the_exact_service_origin) {
  testing::ScopedEnv env;
  env.set("QUILLOW_SERVICE_BASE_URL", "https://api.example.test");
  EXPECT_TRUE(bearer_allowed("https://api.example.test/api/auth/get-session"));
  // Host case and an explicit default port make no difference, because parsed origins are
  // compared.
  EXPECT_TRUE(bearer_allowed("https://API.example.test:443/api/desktop/credits"));
  // A plain prefix comparison would accept the first three of these, all of which begin with the
  // base URL. In the second, the text before "@" is user information and the host is evil.test.
  for (const char* url : {"https://api.example.test.evil.test/api", "https://api.example.test@evil.test/",
                          "https://api.example.test:8443/api", "http://api.example.test/api",
                          "https://evil.test/?https://api.example.test", "nonsense"}) {
    EXPECT_FALSE(bearer_allowed(url)) << url;
  }
  // Plain HTTP only to a loopback service in a developer build.
  env.set("QUILLOW_SERVICE_BASE_URL", "http://127.0.0.1:9000");
  EXPECT_TRUE(bearer_allowed("http://127.0.0.1:9000/api/auth/get-session"));
  // The port is part of the origin, so another port on the same loopback address gets no token.
  EXPECT_FALSE(bearer_allowed("http://127.0.0.1:9001/api/auth/get-session"));
  env.set("QUILLOW_SERVICE_BASE_URL", "http://api.example.test");
  // The origin matches exactly here; plain HTTP to a host that is not loopback is what rules it
  // out.
  EXPECT_FALSE(bearer_allowed("http://api.example.test/api/auth/get-session"));
}

TEST(Clients, one_shared_client_per_purpose_and_route) {
  // Host, port and scheme are no part of the key: a and b differ in all three and still share a
  // client, as both are loopback. The comparisons are between pointers, so they test identity.
  auto a = client_for(HttpPurpose::account_api, "https://127.0.0.1:1/x");
  auto b = client_for(HttpPurpose::account_api, "http://localhost/y");
  auto c = client_for(HttpPurpose::account_api, "https://api.example.test/");
  auto d = client_for(HttpPurpose::media_download, "https://127.0.0.1:1/x");
  auto e = client_for(HttpPurpose::account_api, "::not a url::");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_EQ(c, e);  // a text that does not parse takes the proxy route
  EXPECT_EQ(a->route(), HttpRoute::loopback_direct);
  EXPECT_EQ(c->route(), HttpRoute::default_proxy);
  EXPECT_EQ(d->purpose(), HttpPurpose::media_download);
}

TEST(Clients, concurrent_first_callers_share_one_client) {
  // Each thread writes only its own slot, so the vector needs no lock.
  std::vector<std::shared_ptr<const HttpClient>> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // No test above asks for this purpose, so the threads compete to create its client.
    threads.emplace_back(
        [&, i] { seen[i] = client_for(HttpPurpose::update_manifest, "https://download.example.test/m"); });
  }
  // All threads must be done before the slots are read.
  for (auto& t : threads) t.join();
  std::set<const HttpClient*> distinct;
  for (auto& s : seen) distinct.insert(s.get());
  EXPECT_EQ(distinct.size(), 1u);
}

TEST(Clients, purpose_settings) {
  using namespace std::chrono_literals;
  EXPECT_EQ(settings_for(HttpPurpose::account_api).connect_timeout, 5s);
  EXPECT_EQ(settings_for(HttpPurpose::account_api).total_timeout, 20s);
  // nullopt means that the purpose sets no connect timeout of its own.
  EXPECT_EQ(settings_for(HttpPurpose::public_list).connect_timeout, std::nullopt);
  EXPECT_EQ(settings_for(HttpPurpose::public_list).redirects, RedirectPolicy::follow_except_loopback);
  EXPECT_EQ(settings_for(HttpPurpose::media_download).total_timeout, 300s);
  EXPECT_EQ(settings_for(HttpPurpose::update_manifest).total_timeout, 8s);
}

TEST(StatusText, standard_phrase_or_unknown) {
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // 599 has no registered phrase, so the number is kept with a placeholder.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Gives each test its own server and an environment that leads service URLs to it. Both members
// exist before the constructor body asks the server for its address.
class Transport : public ::testing::Test {
 protected:
  Transport() {
    env.set("QUILLOW_SERVICE_BASE_URL", standin.https_base());
    env.set("QUILLOW_CA_BUNDLE", (testing::test_ca_dir() / "ca.pem").string());
  }
  // Declared before env and so destroyed after it: the server outlives the settings that point to
  // it.
  StandIn standin;
  testing::ScopedEnv env;
};

TEST_F(Transport, verifies_tls_with_the_system_store_plus_the_developer_ca) {
  const auto url = auth_api_url("/get-session");
  auto trusted = new_request(client_for(HttpPurpose::account_api, url), "GET", url).send();
  ASSERT_TRUE(trusted) << trusted.error().description;
  // Any HTTP status proves that the handshake succeeded; 401 is simply the answer to a request
  // without a token.
  EXPECT_EQ(trusted->status, 401);

  // Another host name of the certificate, so no pooled connection is reused.
  env.set("QUILLOW_CA_BUNDLE", (testing::test_ca_dir() / "missing.pem").string());
  const auto fresh = "https://localhost:" + url.substr(url.rfind(':') + 1);
  auto untrusted = new_request(client_for(HttpPurpose::account_api, fresh), "GET", fresh).send();
  ASSERT_FALSE(untrusted);
  // A rejected certificate is reported as a send failure, the same kind as an unreachable host.
  EXPECT_EQ(untrusted.error().kind, HttpFailure::Kind::send);
}

TEST_F(Transport, loopback_requests_never_use_the_environment_proxy) {
  // Nothing listens on the proxy's port, so a request sent through it would fail; an answer proves
  // a direct connection. Both spellings are set because clients commonly honour either.
  env.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(testing::unused_port()));
  env.set("https_proxy", "http://127.0.0.1:" + std::to_string(testing::unused_port()));
  const auto url = auth_api_url("/get-session");
  auto answer = new_request(client_for(HttpPurpose::account_api, url), "GET", url).send();
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(answer->status, 401);
}

TEST_F(Transport, sends_bearer_json_body_and_nothing_else_of_its_own) {
  const auto url = auth_api_url("/zonel/token");
  auto request = new_request(client_for(HttpPurpose::account_api, url), "POST", url);
  // The token is accepted because the URL lies on the service origin that the fixture has set.
  ASSERT_TRUE(request.bearer("tok-ada"));
  request.json_body(R"({"a":1})");
  auto answer = request.send();
  ASSERT_TRUE(answer);
  auto seen = standin.requests_to("/api/auth/zonel/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer tok-ada");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen[0]["body"], R"({"a":1})");
  // The client must not add a User-Agent by itself.
  EXPECT_FALSE(seen[0]["headers"].contains("user-agent"));
}

TEST_F(Transport, redirects_reach_the_caller_unless_the_purpose_follows_them) {
  standin.add_rule({{"path", "/moved"},
                    {"status", 302},
                    {"headers", {{"Location", standin.https_base() + "/api/desktop/credits"}}}});
  const auto url = standin.https_base() + "/moved";
  for (auto purpose : {HttpPurpose::account_api, HttpPurpose::media_download, HttpPurpose::update_manifest,
                       HttpPurpose::public_list /* the target is loopback: stop */}) {
    auto answer = new_request(client_for(purpose, url), "GET", url).send();
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 302) << purpose_name(purpose);
  }
  // The server's log settles it: the redirect target was not requested by any of the four
  // purposes.
  EXPECT_TRUE(standin.requests_to("/api/desktop/credits").empty());
}

TEST_F(Transport, stop_flag_abandons_a_hanging_request) {
  // The server would hang for 30 seconds, longer than the purpose's 20-second total, so only the
  // stop flag can end the request early.
  standin.add_rule({{"path", "/slow"}, {"hang", 30}});
  // The flag is shared, so it lives on while either the thread or the request still holds it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop->store(true);
  });
  const auto url = standin.https_base() + "/slow";
  auto answer = new_request(client_for(HttpPurpose::account_api, url), "GET", url).send({stop, std::nullopt});
  // Joined before the assertions: ASSERT returns on failure, and destroying a thread that is still
  // joinable ends the process.
  stopper.join();
  ASSERT_FALSE(answer);
  // The kind separates a deliberate stop from a time-out or a failed connection.
  EXPECT_EQ(answer.error().kind, HttpFailure::Kind::stopped);
}

// A body is kept up to the request's cap, checked against the announced
// length and while it streams: a 2xx answer past it arrives without its body
// and says so; any other answer keeps its status and the body cut at the cap.
TEST_F(Transport, answers_are_read_within_their_cap) {
  constexpr std::uint64_t kCap = 64 * 1024;
  // 256 MiB, far more than the client may take, so that reading on past the cap would show in the
  // server's count.
  constexpr std::size_t kEndless = 256 * 1024 * 1024;
  struct Case {
    const char* name;
    Json rule;
    unsigned status;
    std::size_t body_size;
    bool body_error;
  };
  const Case cases[] = {
      {"exactly the cap", {{"padTo", kCap}}, 200, kCap, false},
      {"announced past the cap", {{"padTo", kCap + 1}}, 200, 0, true},
      {"streamed past the cap without a length", {{"streamBytes", kEndless}}, 200, 0, true},
      {"an error page past the cap", {{"status", 500}, {"streamBytes", kEndless}}, 500, kCap, false},
  };
  for (const auto& c : cases) {
    // The table index makes the path, /cap/0 to /cap/3, so each case meets only its own rule. This
    // needs c to be a reference into the array.
    const auto path = std::string("/cap/") + std::to_string(&c - cases);
    Json rule = c.rule;
    rule["path"] = path;
    standin.add_rule(rule);
    // The server's count runs on across cases, so each case measures the difference.
    const auto before = standin.streamed_bytes();
    const auto url = standin.https_base() + path;
    SendControl control;
    control.max_body = kCap;
    auto answer = new_request(client_for(HttpPurpose::account_api, url), "GET", url).send(control);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().description;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body.size(), c.body_size) << c.name;
    EXPECT_EQ(answer->body_error.has_value(), c.body_error) << c.name;
    if (c.body_error) {
      EXPECT_EQ(*answer->body_error, "answer larger than 65536 bytes") << c.name;
    }
    // Socket buffers hold a few MiB more than the client took; not the whole stream.
    EXPECT_LT(standin.streamed_bytes() - before, kEndless / 4) << c.name;
  }
  // Unless told otherwise, a request keeps what a service answer may carry.
  standin.add_rule({{"path", "/cap/default"}, {"padTo", kServiceAnswerMaxBytes + 1}});
  // The body is one byte past the default cap, the smallest size that must be refused.
  const auto url = standin.https_base() + "/cap/default";
  auto answer = new_request(client_for(HttpPurpose::account_api, url), "GET", url).send();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->body_error);
}

TEST_F(Transport, unreachable_host_is_a_send_failure) {
  const auto url = "https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x";
  auto answer = new_request(client_for(HttpPurpose::account_api, url), "GET", url).send();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpFailure::Kind::send);
  // A description has to be there, since the kind alone does not tell what went wrong.
  EXPECT_FALSE(answer.error().description.empty());
}

TEST(StandInControl, reset_takes_a_post_without_a_body_or_its_length) {
  StandIn standin;
  standin.add_rule({{"path", "/api/desktop/credits"}, {"status", 500}});
  (void)testing::plain_request("GET", standin.http_base() + "/api/desktop/credits");
  // Makes sure there is something to clear, or the empty log after the reset would prove nothing.
  ASSERT_EQ(standin.requests().size(), 1u);
  const int port = std::stoi(standin.http_base().substr(standin.http_base().rfind(':') + 1));
  // As `curl -X POST` sends it: no Content-Length at all.
  auto answer =
      testing::raw_exchange(port, "POST /__standin/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  // The reset request does not appear in the log that it clears.
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_EQ(testing::plain_request("GET", standin.http_base() + "/api/desktop/credits").status, 401);  // rule gone
}

}  // namespace
}  // namespace quillow::net
