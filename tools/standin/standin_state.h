#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct User {
  std::string id, name, email;
  std::optional<std::string> image, role;
  Json credits = {{"uiVisible", true}, {"balance", 0}};

  OrderedJson json() const;
};

// A scripted answer for one method and path, used `times` times (forever
// when absent): a status with a body and headers, or a hang.
struct Rule {
  std::string method;  // empty: any
  std::string path;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  std::optional<double> hang_seconds;
  std::optional<int> times;
  // Streams that many bytes of "x" after the body, chunked, with no length.
  std::optional<std::size_t> stream_bytes;
};

struct PendingCode {
  std::string user_id, state, challenge;
  std::chrono::steady_clock::time_point expires;
  bool used = false;
};

struct Fixture {
  std::vector<User> users;
  std::map<std::string, std::string> tokens;   // bearer -> user id
  std::map<std::string, std::string> refresh;  // bearer -> replacement handed out by get-session
  bool auto_approve = false;
  std::string sign_in_user;  // who the sign-in page approves
  std::vector<Rule> rules;
};

std::optional<Fixture> load_fixture(const std::string& path, std::string& error);
std::optional<Rule> read_rule(const Json& value, std::string& error);
std::string base64_decode(const std::string& text);

// Everything the stand-in knows, behind one lock.
class State {
 public:
  State(Fixture fixture, std::string request_log_path);

  void reset();
  // Keeps the issued sessions and the credits in `path` from now on, after
  // taking up what it holds (a missing file holds nothing); why not, else.
  std::optional<std::string> keep_in(const std::string& path);
  void log_request(OrderedJson entry);
  Json requests() const;
  void clear_requests();
  void add_rule(Rule rule);
  void clear_rules();
  std::optional<Rule> take_rule(const std::string& method, const std::string& path);

  const User* user_by_token(const std::string& bearer) const;
  const User* user_by_id(const std::string& id) const;
  std::optional<std::string> refresh_for(const std::string& bearer);
  bool revoke(const std::string& bearer);
  std::string issue_code(const std::string& user_id, const std::string& state, const std::string& challenge);
  // Consumes the code; an error message when it cannot be exchanged.
  std::optional<std::string> redeem_code(const std::string& code, const std::string& state, const std::string& verifier,
                                         std::string& user_id);
  std::string issue_token(const std::string& user_id);

  // Credits left per user: the fixture's balance until generation spends some.
  // The credits endpoint answers it and every start charges against it.
  long long balance(const std::string& user_id) const;
  // Takes `cost` when the balance holds it; else false. `left` is the balance after.
  bool charge(const std::string& user_id, long long cost, long long& left);
  void set_balance(const std::string& user_id, long long credits);
  void reset_balances();
  std::map<std::string, long long> balances() const;  // only the users whose balance moved

  bool auto_approve() const;
  std::vector<User> users() const;
  std::string sign_in_user() const;

  // Blocks up to `seconds`, or until the stand-in stops.
  void hang(double seconds);
  void stop();

 private:
  Fixture fixture_;
  std::string request_log_path_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, std::string> tokens_;
  std::map<std::string, std::string> refresh_;
  std::vector<Rule> rules_;
  std::map<std::string, PendingCode> codes_;
  std::vector<OrderedJson> requests_;
  std::map<std::string, long long> balances_;  // user id -> credits, once changed
  std::uint64_t counter_ = 0;
  std::string state_file_;  // empty: nothing outlives the process

  void save_locked();
};

}  // namespace standin
