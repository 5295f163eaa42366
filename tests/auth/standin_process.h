#pragma once

#include <core/json.h>
#include <support/temp_env.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace quillow::testing {

// The folder with the test CA and the stand-in's certificate, generated
// once per test process by tools/standin/make-test-ca.sh.
const std::filesystem::path& test_ca_dir();

// A fixture with two users: "user-ada" (bearers "tok-ada" and "tok-ada-old", which get-session
// refreshes to "tok-ada-new"; 120 credits)
// and "user-bo" (administrator, bearer "tok-bo"); sign-in approves Ada at once.
Json default_fixture();

// The stand-in service as a child process on free loopback ports (HTTPS and
// plain HTTP), stopped with the object (killed: as after a crash). Stateless
// unless given a state file to keep its sessions and credits in.
class StandIn {
 public:
  explicit StandIn(const Json& fixture = default_fixture(),
                   const std::optional<std::filesystem::path>& state_file = std::nullopt);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

  // Scripted answers: {method?, path, status?, body?, headers?, hang?, times?}.
  void add_rule(const Json& rule);
  // Every request received so far (control requests excluded).
  Json requests() const;
  Json requests_to(std::string_view path) const;
  // What rules with `streamBytes` got out to their clients, in all.
  std::uint64_t streamed_bytes() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  int https_port_ = 0;
  int http_port_ = 0;
};

struct SimpleResponse {
  long status = 0;  // 0: no answer
  std::string body;
  std::string error;
};

// A plain client for tests (the browser's part): follows redirects and
// trusts the test CA.
SimpleResponse browser_get(const std::string& url);
SimpleResponse plain_request(const std::string& method, const std::string& url, const std::string& body = {});

// Sends raw bytes to 127.0.0.1:port and reads the answer to its end.
std::string raw_exchange(int port, const std::string& bytes,
                         std::chrono::milliseconds read_limit = std::chrono::seconds(10));

// True when nothing accepts connections on 127.0.0.1:port.
bool port_closed(int port);

// A loopback port with nothing listening on it, held for the process.
int unused_port();

// Waits up to `limit` for the predicate.
template <class F>
bool eventually(F&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

}  // namespace quillow::testing
