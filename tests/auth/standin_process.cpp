#include "standin_process.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillow::testing {

// The directory is static, so the returned reference stays valid and the certificates are shared
// by the whole process. If the script fails, the exception leaves the once flag unset and the next
// call tries again.
const std::filesystem::path& test_ca_dir() {
  static TempDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string command =
        std::string(QUILLOW_SOURCE_DIR) + "/tools/standin/make-test-ca.sh '" + dir.path().string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-test-ca.sh failed");
  });
  return dir.path();
}

// `tok-ada-old` is both an accepted token and a refresh key, so a request with it succeeds and is
// offered `tok-ada-new`. Tests use these ids, names and tokens literally, so a change here has to
// be made there as well.
Json default_fixture() {
  return Json::parse(R"({
    "users": [
      {"id": "user-ada", "name": "Ada Quill", "email": "ada@example.test", "image": null,
       "tokens": ["tok-ada", "tok-ada-old"], "credits": {"uiVisible": true, "balance": 120}},
      {"id": "user-bo", "name": "Bo Admin", "email": "bo@example.test", "image": "https://img.example.test/bo.png",
       "role": "admin", "tokens": ["tok-bo"], "credits": {"uiVisible": true, "balance": 5000}}
    ],
    "signIn": {"autoApprove": true, "user": "user-ada"},
    "refresh": {"tok-ada-old": "tok-ada-new"}
  })");
}

StandIn::StandIn(const Json& fixture, const std::optional<std::filesystem::path>& state_file) {
  const auto& ca = test_ca_dir();
  const auto fixture_path = dir_.path() / "fixture.json";
  const auto ready = dir_.path() / "ready.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child reads it.
  std::ofstream(fixture_path) << fixture.dump();
  std::vector<std::string> args = {QUILLOW_STANDIN_EXE,
                                   "--port",
                                   "0",
                                   "--http-port",
                                   "0",
                                   "--cert",
                                   (ca / "server.pem").string(),
                                   "--key",
                                   (ca / "server-key.pem").string(),
                                   "--fixture",
                                   fixture_path.string(),
                                   "--ready-file",
                                   ready.string(),
                                   "--request-log",
                                   (dir_.path() / "requests.jsonl").string(),
                                   "--exit-with-parent"};
  if (state_file) args.insert(args.end(), {"--state-file", state_file->string()});
  // These pointers refer to the strings in `args`, so that vector must not change from here until
  // the spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Drops the child's standard output; its standard error still reaches the test log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // No search path is used, so the program must be given by its path. The child inherits this
  // process's environment.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start the stand-in");
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The file's appearance is the start signal. Polling every 10 ms keeps start-up short, and ten
  // seconds is the limit.
  while (!std::filesystem::exists(ready)) {
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("the stand-in did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(ready);
  Json ports = Json::parse(in);
  https_port_ = ports["httpsPort"];
  http_port_ = ports["httpPort"];
}

StandIn::~StandIn() {
  // The check matters because kill treats zero and negative ids as process groups. The wait
  // afterwards collects the child so that no zombie is left.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Throws on refusal so that a malformed rule fails where it is added, not later as a puzzling
// answer.
void StandIn::add_rule(const Json& rule) {
  auto answer = plain_request("POST", http_base() + "/__standin/rules", rule.dump());
  if (answer.status != 200) throw std::runtime_error("rule refused: " + answer.body);
}

Json StandIn::requests() const {
  auto answer = plain_request("GET", http_base() + "/__standin/requests");
  return Json::parse(answer.body);
}

std::uint64_t StandIn::streamed_bytes() const {
  auto answer = plain_request("GET", http_base() + "/__standin/streamed");
  // A missing count reads as zero.
  return Json::parse(answer.body).value("bytes", std::uint64_t{0});
}

// Fetches the whole log anew on each call, which is what lets tests poll it. The paths must match
// exactly, and the order of the log is kept.
Json StandIn::requests_to(std::string_view path) const {
  Json out = Json::array();
  for (const auto& r : requests()) {
    if (r["path"] == path) out.push_back(r);
  }
  return out;
}

namespace {

// libcurl aborts the transfer when the returned number differs from what it delivered.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

SimpleResponse perform(const std::string& method, const std::string& url, const std::string& body, bool follow) {
  CURL* curl = curl_easy_init();
  SimpleResponse out;
  // Starts out zeroed so that it reads as empty text if libcurl writes no message. It must live as
  // long as the handle uses it.
  char error[CURL_ERROR_SIZE] = {};
  const std::string ca = (test_ca_dir() / "ca.pem").string();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals, which matters because tests call this from several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  // JSON, so the server's 8 KiB limit of form bodies does not apply to large rules.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl does not copy this data, so `body` has to stay alive until the transfer is done. The
    // explicit size below lets it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  // An HTTP error such as 400 still counts as a completed transfer and sets the status. The error
  // text is filled when no complete answer came.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  else out.error = error;
  // The handle goes first because it may still refer to the header list.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return out;
}

}  // namespace

SimpleResponse browser_get(const std::string& url) { return perform("GET", url, {}, true); }

// Redirects are not followed here, so a test sees the first answer itself.
SimpleResponse plain_request(const std::string& method, const std::string& url, const std::string& body) {
  return perform(method, url, body, false);
}

// Sends the bytes unchanged, which permits requests that an HTTP client would refuse to make. An
// empty result means that the connection failed or nothing came back.
std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds read_limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
  timeval tv{static_cast<time_t>(read_limit.count() / 1000),
             static_cast<suseconds_t>((read_limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The flag turns a write to a closed connection into an error instead of a SIGPIPE that would
  // end the test process.
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is the peer closing and a negative value is an error or the read limit. What was
    // received so far is returned in both cases.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Asks by connecting, so on an open port the server sees a client that hangs up at once.
bool port_closed(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return closed;
}

int unused_port() {
  // The socket stays bound, never listening, until the process ends:
  // connections are refused, and a server of a test running beside this
  // one (a stand-in on port 0) cannot take the port and answer them.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port field stays zero, so bind picks a free port and getsockname below reports which one
  // it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace quillow::testing
