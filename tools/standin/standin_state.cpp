/*
 * Loads scripted users, tokens and rules from a JSON fixture, then answers for sessions, sign-in
 * codes, credits, canned replies and the request log. The fixture is the fixed starting point:
 * reset() copies its tokens, refreshes and rules into the working maps, and requests change only
 * those copies. Methods that touch the working maps lock mutex_ themselves, while user_by_id and
 * save_locked take no lock and so can run inside them. After keep_in names a file, changes to
 * sessions and credits are written to it; codes, rules and the request log stay in memory.
 */
#include "standin_state.h"

#include <core/json_strict.h>
#include <platform/atomic_file.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace standin {

// `image` is always present, as null when the user has none, while `role` is left out entirely
// when absent. Credits are not part of this answer. The ordered type keeps the keys in the order
// they are set here.
OrderedJson User::json() const {
  OrderedJson out;
  out["id"] = id;
  out["name"] = name;
  out["email"] = email;
  out["image"] = image ? OrderedJson(*image) : OrderedJson(nullptr);
  if (role) out["role"] = *role;
  return out;
}

namespace {

// A missing key and an explicit null both give none. A value of another type makes get() throw,
// which load_fixture turns into its error message.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Gives the unpadded URL form of base64 that redeem_code compares with the stored challenge. A
// SHA-256 digest is 32 bytes, so the encoding is 44 characters ending in one '=', and 43 remain
// after the strip.
std::string base64url_sha256(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::array<unsigned char, 64> encoded{};
  int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
  std::string out(reinterpret_cast<char*>(encoded.data()), static_cast<std::size_t>(n));
  for (auto& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace

// Collects six bits per character and emits a byte whenever eight are ready. For "TQ==", T is 19
// and Q is 16, so the buffer holds 1232 with 12 bits; shifting right by 4 gives 77, 'M', and the 4
// spare bits are dropped at the end.
std::string base64_decode(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;  // padding and line breaks
    // Old bits may run off the top of the buffer harmlessly, since at most 12 of the low bits are
    // still waiting to be used.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Only `path` is required; other keys fall back to defaults. A missing path or a value of the
// wrong type throws inside the try, so the caller gets none plus a message in `error`.
std::optional<Rule> read_rule(const Json& value, std::string& error) {
  try {
    Rule rule;
    rule.method = value.value("method", "");
    rule.path = value.at("path").get<std::string>();
    rule.status = value.value("status", 200);
    if (auto body = value.find("body"); body != value.end()) {
      // A string body is sent as its own text, without quotes; any other JSON value is sent in
      // serialized form.
      rule.body = body->is_string() ? body->get<std::string>() : body->dump();
    }
    // Bytes that are not text (images, packages) come base64-encoded.
    if (auto body = value.find("bodyBase64"); body != value.end()) rule.body = base64_decode(body->get<std::string>());
    // Large bodies: the body, then "x" up to that many bytes.
    if (auto pad = value.find("padTo"); pad != value.end() && rule.body.size() < pad->get<std::size_t>()) {
      // Padding counts the body already set, so a 2-byte body with padTo 10 gains 8 bytes. A body
      // at or above the target is never cut.
      rule.body.resize(pad->get<std::size_t>(), 'x');
    }
    rule.content_type = value.value("contentType", "application/json");
    if (auto headers = value.find("headers"); headers != value.end()) {
      for (auto& [name, v] : headers->items()) rule.headers[name] = v.get<std::string>();
    }
    if (auto hang = value.find("hang"); hang != value.end()) rule.hang_seconds = hang->get<double>();
    if (auto times = value.find("times"); times != value.end()) rule.times = times->get<int>();
    if (auto stream = value.find("streamBytes"); stream != value.end()) rule.stream_bytes = stream->get<std::size_t>();
    return rule;
  } catch (const std::exception& e) {
    error = std::string("bad rule: ") + e.what();
    return std::nullopt;
  }
}

std::optional<Fixture> load_fixture(const std::string& path, std::string& error) {
  Fixture fixture;
  // No path means an empty fixture, which is a success: no users, no tokens and no rules.
  if (path.empty()) return fixture;
  std::ifstream in(path);
  if (!in) {
    error = "cannot read fixture " + path;
    return std::nullopt;
  }
  try {
    Json doc = Json::parse(in);
    for (const auto& u : doc.value("users", Json::array())) {
      User user;
      user.id = u.at("id").get<std::string>();
      user.name = u.at("name").get<std::string>();
      user.email = u.at("email").get<std::string>();
      user.image = optional_text(u, "image");
      user.role = optional_text(u, "role");
      if (u.contains("credits")) user.credits = u["credits"];
      // Several tokens may lead to one user. If the same token is listed under two users, the
      // later one wins.
      for (const auto& token : u.value("tokens", Json::array())) fixture.tokens[token.get<std::string>()] = user.id;
      fixture.users.push_back(std::move(user));
    }
    // The named copy has to outlive the loop, because items() only refers to the object it is
    // called on. Users are read before this point so that the tokens being replaced can already be
    // looked up.
    const Json refresh = doc.value("refresh", Json::object());
    for (auto& [from, to] : refresh.items()) {
      fixture.refresh[from] = to.get<std::string>();
      // The replacement is a valid bearer of the same user.
      if (auto it = fixture.tokens.find(from); it != fixture.tokens.end())
        fixture.tokens[to.get<std::string>()] = it->second;
    }
    const Json sign_in = doc.value("signIn", Json::object());
    fixture.auto_approve = sign_in.value("autoApprove", false);
    // Without an explicit choice the first listed user signs in, or an empty id when there are no
    // users.
    fixture.sign_in_user = sign_in.value("user", fixture.users.empty() ? std::string() : fixture.users.front().id);
    for (const auto& r : doc.value("rules", Json::array())) {
      auto rule = read_rule(r, error);
      // One bad rule rejects the whole fixture; read_rule has already filled `error`.
      if (!rule) return std::nullopt;
      fixture.rules.push_back(std::move(*rule));
    }
  } catch (const std::exception& e) {
    error = "bad fixture " + path + ": " + e.what();
    return std::nullopt;
  }
  return fixture;
}

State::State(Fixture fixture, std::string request_log_path)
    : fixture_(std::move(fixture)), request_log_path_(std::move(request_log_path)) {
  // state_file_ is still empty here, so this reset fills the maps without writing anything.
  reset();
}

void State::reset() {
  std::lock_guard lock(mutex_);
  tokens_ = fixture_.tokens;
  refresh_ = fixture_.refresh;
  rules_ = fixture_.rules;
  codes_.clear();
  requests_.clear();
  // With a state file the counter keeps rising, because bearers are built from it: restarting at 0
  // would issue an old name such as "u-session-1" again and make a forgotten bearer valid.
  balances_.clear();
  // Bearers handed out before a reset stay unknown after it.
  if (state_file_.empty()) counter_ = 0;
  save_locked();
}

namespace {

// {"sessions": {bearer: user id}, "balances": {user id: credits}, "counter": N}
std::optional<std::string> read_saved(const Json& doc, std::map<std::string, std::string>& sessions,
                                      std::map<std::string, long long>& balances, std::uint64_t& counter) {
  // The returned text is the complaint, and none means success. The output maps may be partly
  // filled on failure, so the caller passes scratch ones.
  if (!doc.is_object()) return "not an object";
  auto sessions_it = doc.find("sessions");
  auto balances_it = doc.find("balances");
  auto counter_it = doc.find("counter");
  if (sessions_it == doc.end() || !sessions_it->is_object()) return "`sessions` must be an object";
  if (balances_it == doc.end() || !balances_it->is_object()) return "`balances` must be an object";
  // A negative or fractional counter fails this test. Balances below are only required to be
  // integers, so a negative one is accepted.
  if (counter_it == doc.end() || !counter_it->is_number_unsigned()) return "`counter` must be a whole number";
  for (const auto& [bearer, user] : sessions_it->items()) {
    if (!user.is_string()) return "a session's user must be a string";
    sessions[bearer] = user.get<std::string>();
  }
  for (const auto& [user, credits] : balances_it->items()) {
    if (!credits.is_number_integer()) return "a balance must be a whole number";
    balances[user] = credits.get<long long>();
  }
  counter = counter_it->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> State::keep_in(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = quillow::parse_json_strict(text);
    if (!doc) return path + ": " + doc.error();
    // Parsing goes into locals so that a bad file leaves the live sessions and credits as they
    // were.
    std::map<std::string, std::string> sessions;
    std::map<std::string, long long> balances;
    std::uint64_t counter = 0;
    if (auto bad = read_saved(*doc, sessions, balances, counter)) return path + ": " + *bad;
    // Saved sessions replace the current ones instead of merging, so fixture tokens missing from
    // the file stop working.
    tokens_ = std::move(sessions);
    balances_ = std::move(balances);
    // The larger value wins, so numbers already used on either side are not issued again: with 5
    // in memory and 3 in the file, the next is 6.
    counter_ = std::max(counter_, counter);
  } else if (ec) {
    return path + ": " + ec.message();
  } else if (const auto parent = std::filesystem::path(path).parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return parent.string() + ": " + ec.message();
  }
  // Set only after loading has succeeded, so a failed call does not start writing over the file it
  // could not read. The save that follows creates the file if it was missing.
  state_file_ = path;
  save_locked();
  return std::nullopt;
}

// Called with the lock held, after every change of sessions or credits, so
// that a kill at any moment loses at most the change being made.
void State::save_locked() {
  if (state_file_.empty()) return;
  Json doc = {{"sessions", tokens_}, {"balances", balances_}, {"counter", counter_}};
  // A failed write is only reported: the change stays in memory and the calling method still
  // succeeds.
  if (auto written = quillow::platform::write_file_atomically(state_file_, doc.dump(2) + "\n"); !written)
    std::cerr << "quillow-standin: cannot keep the state: " << written.error() << "\n";
}

void State::log_request(OrderedJson entry) {
  std::lock_guard lock(mutex_);
  // Numbering starts at 1 and starts over after the list is cleared. The log file is only appended
  // to, so it can hold the same number more than once.
  entry["seq"] = requests_.size() + 1;
  if (!request_log_path_.empty()) {
    std::ofstream out(request_log_path_, std::ios::app);
    out << entry.dump() << '\n';
  }
  requests_.push_back(std::move(entry));
}

Json State::requests() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  // The text round trip converts the ordered type to plain Json, whose keys come out sorted.
  for (const auto& r : requests_) out.push_back(Json::parse(r.dump()));
  return out;
}

void State::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void State::add_rule(Rule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void State::clear_rules() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

// The first match in insertion order wins, so fixture rules come before ones added later for the
// same path. Paths must be equal in full; there are no patterns.
std::optional<Rule> State::take_rule(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    // Copied before the count drops, since erasing would destroy the element. With `times` 2, the
    // first call leaves 1 and the second leaves 0 and removes the rule.
    Rule rule = *it;
    if (it->times && --*it->times <= 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

long long State::balance(const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  if (auto it = balances_.find(user_id); it != balances_.end()) return it->second;
  const User* user = user_by_id(user_id);
  return user ? user->credits.value("balance", 0LL) : 0;
}

bool State::charge(const std::string& user_id, long long cost, long long& left) {
  std::lock_guard lock(mutex_);
  const User* user = user_by_id(user_id);
  // Seeds the entry from the fixture only if the user has none yet; an unknown user starts at 0.
  auto [it, fresh] = balances_.try_emplace(user_id, user ? user->credits.value("balance", 0LL) : 0);
  // Set before the test, so a refused caller also learns the balance. From 10, a cost of 4
  // succeeds and leaves 6; a cost of 7 then fails with `left` still 6.
  left = it->second;
  if (it->second < cost) return false;
  left = it->second -= cost;
  save_locked();
  return true;
}

void State::set_balance(const std::string& user_id, long long credits) {
  std::lock_guard lock(mutex_);
  balances_[user_id] = credits;
  save_locked();
}

void State::reset_balances() {
  std::lock_guard lock(mutex_);
  // With no entries left, balance() falls back to the fixture's figures.
  balances_.clear();
  save_locked();
}

std::map<std::string, long long> State::balances() const {
  std::lock_guard lock(mutex_);
  return balances_;
}

// The pointer leads into fixture_.users, which does not change after construction, so it stays
// valid for the life of the State even once the lock is gone.
const User* State::user_by_id(const std::string& id) const {
  for (const auto& u : fixture_.users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

const User* State::user_by_token(const std::string& bearer) const {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(bearer);
  // A session taken from the state file may name a user the fixture lacks; that also gives null.
  return it == tokens_.end() ? nullptr : user_by_id(it->second);
}

std::optional<std::string> State::refresh_for(const std::string& bearer) {
  std::lock_guard lock(mutex_);
  auto it = refresh_.find(bearer);
  if (it == refresh_.end()) return std::nullopt;
  return it->second;
}

bool State::revoke(const std::string& bearer) {
  std::lock_guard lock(mutex_);
  if (tokens_.erase(bearer) == 0) return false;
  save_locked();
  return true;
}

std::string State::issue_code(const std::string& user_id, const std::string& state, const std::string& challenge) {
  std::lock_guard lock(mutex_);
  // Codes and session tokens draw on the same counter, so "code-1" may be followed by a session
  // ending in 2.
  std::string code = "code-" + std::to_string(++counter_);
  // The steady clock keeps the ten minutes unaffected by changes to the system time.
  codes_[code] = {user_id, state, challenge, std::chrono::steady_clock::now() + std::chrono::minutes(10)};
  return code;
}

std::optional<std::string> State::redeem_code(const std::string& code, const std::string& state,
                                              const std::string& verifier, std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  if (it == codes_.end() || it->second.used || std::chrono::steady_clock::now() > it->second.expires) {
    return "Unknown, used or expired authorization code";
  }
  it->second.used = true;  // one attempt per code, right or wrong
  if (it->second.state != state) return "State mismatch";
  if (base64url_sha256(verifier) != it->second.challenge) return "PKCE verification failed";
  // Written only on success; on an error the caller's `user_id` is untouched.
  user_id = it->second.user_id;
  return std::nullopt;
}

std::string State::issue_token(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  std::string token = user_id + "-session-" + std::to_string(++counter_);
  tokens_[token] = user_id;
  save_locked();
  return token;
}

bool State::auto_approve() const { return fixture_.auto_approve; }
std::vector<User> State::users() const { return fixture_.users; }
std::string State::sign_in_user() const { return fixture_.sign_in_user; }

void State::hang(double seconds) {
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so other requests go on meanwhile. The predicate ignores spurious
  // wakeups and returns at once if stop() came first.
  stopping_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void State::stop() {
  {
    // Changing the flag under the lock keeps a waiter from missing the notification between its
    // check and its sleep. The flag is never cleared, so later hangs return immediately.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
}

}  // namespace standin
