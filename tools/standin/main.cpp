// The local stand-in for the online service: loopback only, deterministic,
// scriptable. See README.md beside this file.
#include "clips.h"
#include "pets.h"
#include "generation.h"
#include "standin_state.h"
#include "updates.h"

#include <core/text.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <unistd.h>

namespace standin {
using quillow::html_escape;
namespace {

constexpr const char* kHost = "127.0.0.1";

struct Options {
  // An unset port means the scheme is not served, while 0 means the system picks the port, so test
  // for presence and not for a non-zero number.
  std::optional<int> https_port;
  std::optional<int> http_port;
  // An empty string stands for an option that was not given; main() skips the ready file and the
  // state file in that case.
  std::string cert, key, fixture, request_log, ready_file, state_file;
  bool auto_approve = false;
  bool exit_with_parent = false;
};

void usage() {
  std::cerr << "usage: quillow-standin [--port N] [--http-port N] --cert PEM --key PEM [--fixture JSON]\n"
               "                      [--request-log FILE] [--ready-file FILE] [--state-file FILE] [--auto-approve]\n"
               "                      [--exit-with-parent]\n"
               "  --port N         HTTPS port on 127.0.0.1 (default 8787; 0 lets the system choose)\n"
               "  --http-port N    also serve plain HTTP on 127.0.0.1 (0 lets the system choose)\n"
               "  --fixture JSON   users, tokens, sign-in and scripted answers\n"
               "  --request-log F  append every request as one JSON line\n"
               "  --ready-file F   write {\"httpsPort\":N,\"httpPort\":M} once listening\n"
               "  --state-file F   keep issued sessions and credits in F across restarts\n"
               "  --auto-approve   the sign-in page approves at once (tests)\n"
               "  --exit-with-parent  stop when the process that started it is gone (tests)\n";
}

// Returns nothing for --help as well as for a bad command line, so main() prints the usage text
// and exits with 2 in both cases.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value it returns, so the loop does not read that value as an option. It
    // returns nothing when the option is the last argument.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    // The two flags are handled before next() is called, because they have no value and would
    // otherwise swallow the option that follows them.
    if (arg == "--auto-approve") {
      o.auto_approve = true;
      continue;
    }
    if (arg == "--exit-with-parent") {
      o.exit_with_parent = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return std::nullopt;
    // From here on an argument needs a value. An unknown option fails here when it comes last, and
    // otherwise at the end of the chain below.
    if (!(v = next())) return std::nullopt;
    if (arg == "--port") o.https_port = std::stoi(*v);
    else if (arg == "--http-port") o.http_port = std::stoi(*v);
    else if (arg == "--cert") o.cert = *v;
    else if (arg == "--key") o.key = *v;
    else if (arg == "--fixture") o.fixture = *v;
    else if (arg == "--request-log") o.request_log = *v;
    else if (arg == "--ready-file") o.ready_file = *v;
    else if (arg == "--state-file") o.state_file = *v;
    else return std::nullopt;
  }
  // The default port applies only when a certificate was named, so "--http-port 9000" alone starts
  // no HTTPS server.
  if (!o.cert.empty() && !o.https_port) o.https_port = 8787;
  // Runs after the default is filled in, so --cert without --key gets port 8787 above and is then
  // refused here.
  if (o.https_port && (o.cert.empty() || o.key.empty())) {
    std::cerr << "quillow-standin: HTTPS needs --cert and --key\n";
    return std::nullopt;
  }
  if (!o.https_port && !o.http_port) {
    std::cerr << "quillow-standin: nothing to serve (give --cert/--key, or --http-port)\n";
    return std::nullopt;
  }
  return o;
}

// Gives the token after "Bearer ", or an empty string when the header does not start with exactly
// that text. Searching backwards from position 0 tests the prefix alone: "Bearer abc" gives "abc",
// and "bearer abc" gives nothing.
std::string bearer_of(const httplib::Request& req) {
  auto value = req.get_header_value("Authorization");
  if (value.rfind("Bearer ", 0) != 0) return {};
  return value.substr(7);
}

void json_answer(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void message_answer(httplib::Response& res, int status, const std::string& message) {
  json_answer(res, status, OrderedJson{{"message", message}});
}

// Bytes that streaming rules got out to their clients, in all.
std::atomic<std::uint64_t> g_streamed{0};

// The rule's body, then "x" up to `stream_bytes` in 64 KiB chunks, with no
// length: a client that stops reading ends the stream.
void stream_answer(httplib::Response& res, const Rule& rule) {
  // The body and the total are copied into the callback because the library calls it after the
  // handler has returned, when the caller's rule no longer exists.
  res.set_chunked_content_provider(
      rule.content_type, [body = rule.body, total = *rule.stream_bytes](std::size_t offset, httplib::DataSink& sink) {
        // offset is the number of bytes already sent, so reaching the total ends the stream. A
        // total of 0 ends it at the first call.
        if (offset >= total) {
          sink.done();
          return true;
        }
        // Takes the next piece of the body, or nothing once the body is used up; resize() then
        // pads it with "x", or cuts it if the total is shorter than the body. With a 5-byte body
        // and a total of 70000, the first chunk is 5 body bytes and 65531 "x", the second is 4464
        // "x", and the third call finishes.
        std::string chunk = offset < body.size() ? body.substr(offset, 65536) : std::string();
        chunk.resize(std::min<std::size_t>(65536, total - offset), 'x');
        // Returning false makes the library drop the connection. Bytes are counted only after a
        // successful write, so a failed chunk does not show in /__standin/streamed.
        if (!sink.write(chunk.data(), chunk.size())) return false;
        g_streamed += chunk.size();
        return true;
      });
}

// Percent-encodes each byte other than letters, digits and "-._~", so "a&b" becomes "a%26b". The
// loop variable is unsigned because a negative char would index outside kHex and is not a valid
// argument for isalnum().
std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The sign-in request's parameters, or why they are refused.
std::optional<std::string> check_sign_in_request(const httplib::Request& req, int& port) {
  if (req.get_param_value("client_id") != "quillow-zonel") return "unknown client_id";
  if (req.get_param_value("code_challenge_method") != "S256") return "code_challenge_method must be S256";
  if (req.get_param_value("state").empty()) return "missing state";
  // An S256 challenge is a 32-byte SHA-256 digest in base64url without padding, which is 43
  // characters long.
  if (req.get_param_value("code_challenge").size() != 43) return "code_challenge must be 43 characters";
  try {
    // stoi() throws when the parameter is missing, not a number or too large. The handler turns
    // that into 0, which the range check below refuses like other bad ports.
    port = std::stoi(req.get_param_value("port"));
  } catch (...) {
    port = 0;
  }
  if (port <= 0 || port > 65535) return "bad port";
  return std::nullopt;
}

void approve(State& state, const httplib::Request& req, httplib::Response& res, const std::string& user_id, int port) {
  if (!state.user_by_id(user_id)) {
    res.status = 400;
    res.set_content("<html><body><p>Unknown user</p></body></html>", "text/html; charset=utf-8");
    return;
  }
  const auto st = req.get_param_value("state");
  // The code is issued together with the state and the challenge, because the token route later
  // presents the state and the verifier along with it.
  const auto code = state.issue_code(user_id, st, req.get_param_value("code_challenge"));
  // Both values are encoded because the state is free text chosen by the client: an "&" in it
  // would otherwise start a new parameter.
  res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/auth/callback?code=" + url_encode(code) +
                       "&state=" + url_encode(st),
                   302);
}

void log_request(State& state, const std::string& scheme, const httplib::Request& req) {
  OrderedJson entry;
  entry["scheme"] = scheme;
  entry["method"] = req.method;
  entry["path"] = req.path;
  OrderedJson query = OrderedJson::object();
  // Assigning by name means that a parameter sent twice leaves a single value in the log. The
  // headers below behave the same way.
  for (const auto& [k, v] : req.params) query[k] = v;
  entry["query"] = query;
  OrderedJson headers = OrderedJson::object();
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    // Header names are case-insensitive in HTTP, so they are logged in lower case and a test can
    // look up "authorization" however the client wrote it.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = v;
  }
  entry["headers"] = headers;
  entry["body"] = req.body;
  state.log_request(std::move(entry));
}

void add_routes(httplib::Server& server, State& state, const Options& options, const std::string& scheme) {
  // Every service route is logged (body included) and may be scripted;
  // paths without a route answer 404 unless a rule names them.
  auto wrap = [&state, scheme](httplib::Server::Handler inner) {
    // The scheme and the inner handler are copied because the returned handler outlives this call.
    // The state is held by reference and has to outlive the servers.
    return [&state, scheme, inner](const httplib::Request& req, httplib::Response& res) {
      // Logging comes first, so a request that a rule then delays or fails is still on record.
      log_request(state, scheme, req);
      if (auto rule = state.take_rule(req.method, req.path)) {
        // The delay runs before the answer is filled in, and the rule's answer follows it.
        if (rule->hang_seconds) state.hang(*rule->hang_seconds);
        res.status = rule->status;
        for (const auto& [k, v] : rule->headers) res.set_header(k.c_str(), v);
        // A rule with stream_bytes sends its body through the stream, so the plain set_content()
        // below must not run as well.
        if (rule->stream_bytes) return stream_answer(res, *rule);
        res.set_content(rule->body, rule->content_type.c_str());
        return;
      }
      // The catch-all routes pass a null handler, which means a 404 when no rule matched.
      if (inner) inner(req, res);
      else message_answer(res, 404, "Not found");
    };
  };

  // The browser sign-in page. With auto-approval it sends the browser
  // straight back to the program's loopback callback.
  server.Get("/auth/zonel", wrap([&state, &options](const httplib::Request& req, httplib::Response& res) {
               int port = 0;
               if (auto refused = check_sign_in_request(req, port)) {
                 res.status = 400;
                 res.set_content("<html><body><p>" + html_escape(*refused) + "</p></body></html>",
                                 "text/html; charset=utf-8");
                 return;
               }
               // Either the command-line flag or the state's own setting skips the page. Both ways
               // end in the same approve() call that a click on the page leads to.
               if (options.auto_approve || state.auto_approve())
                 return approve(state, req, res, state.sign_in_user(), port);
               std::string page =
                   "<html><head><title>Quillow stand-in sign-in</title></head><body><h1>Sign in to Quillow</h1>"
                   "<p>Local stand-in service: choose an account.</p><ul>";
               for (const auto& user : state.users()) {
                 std::string link = "/auth/zonel/approve?user=" + url_encode(user.id);
                 // The link repeats the sign-in parameters because the approve route checks them
                 // again and needs the state and the challenge to issue the code.
                 for (const char* key : {"client_id", "state", "code_challenge", "code_challenge_method", "port"}) {
                   link += std::string("&") + key + "=" + url_encode(req.get_param_value(key));
                 }
                 // The link is escaped a second time, for HTML, since it holds "&" between its
                 // parameters; the browser turns "&amp;" back before it follows the link.
                 page += "<li><a href=\"" + html_escape(link) + "\">" + html_escape(user.name) + " &lt;" +
                         html_escape(user.email) + "&gt;</a></li>";
               }
               page += "</ul></body></html>";
               res.set_content(page, "text/html; charset=utf-8");
             }));

  server.Get("/auth/zonel/approve", wrap([&state](const httplib::Request& req, httplib::Response& res) {
               int port = 0;
               // The checks are repeated because this address can be requested directly, without
               // the page.
               if (auto refused = check_sign_in_request(req, port)) {
                 res.status = 400;
                 res.set_content("<html><body><p>" + html_escape(*refused) + "</p></body></html>",
                                 "text/html; charset=utf-8");
                 return;
               }
               approve(state, req, res, req.get_param_value("user"), port);
             }));

  // Token exchange: the code, the state it was issued for, and the PKCE verifier.
  server.Post("/api/auth/zonel/token", wrap([&state](const httplib::Request& req, httplib::Response& res) {
                Json body;
                try {
                  body = Json::parse(req.body);
                } catch (...) {
                  return message_answer(res, 400, "Invalid JSON body");
                }
                // value() throws on anything but an object, so that test comes first. A missing
                // field reads as null, so is_string() refuses missing and wrongly typed fields
                // alike.
                if (!body.is_object() || !body.value("token", Json()).is_string() ||
                    !body.value("state", Json()).is_string() || !body.value("code_verifier", Json()).is_string()) {
                  return message_answer(res, 400, "token, state and code_verifier are required");
                }
                std::string user_id;
                // redeem_code() returns the reason for a refusal; otherwise it has filled in
                // user_id, which the lines below rely on.
                if (auto refused = state.redeem_code(body["token"], body["state"], body["code_verifier"], user_id)) {
                  return message_answer(res, 400, *refused);
                }
                // approve() issues codes only for ids that user_by_id() found, so this lookup
                // expects a user.
                const User* user = state.user_by_id(user_id);
                OrderedJson answer;
                answer["token"] = state.issue_token(user_id);
                answer["user"] = user->json();
                json_answer(res, 200, answer);
              }));

  server.Get("/api/auth/get-session", wrap([&state](const httplib::Request& req, httplib::Response& res) {
               const auto bearer = bearer_of(req);
               const User* user = state.user_by_token(bearer);
               if (!user) return message_answer(res, 401, "Unauthorized");
               // A replacement token travels in the header only; the JSON answer is the same with
               // or without it.
               if (auto replacement = state.refresh_for(bearer)) res.set_header("set-auth-token", *replacement);
               OrderedJson answer;
               answer["session"] = OrderedJson{{"userId", user->id}};
               answer["user"] = user->json();
               json_answer(res, 200, answer);
             }));

  server.Post("/api/auth/sign-out", wrap([&state](const httplib::Request& req, httplib::Response& res) {
                if (!state.revoke(bearer_of(req))) return message_answer(res, 401, "Unauthorized");
                json_answer(res, 200, OrderedJson{{"success", true}});
              }));

  server.Get("/api/desktop/credits", wrap([&state](const httplib::Request& req, httplib::Response& res) {
               const User* user = state.user_by_token(bearer_of(req));
               if (!user) return message_answer(res, 401, "Unauthorized");
               // A copy is changed, so the user's stored credits stay as they are. Only an object
               // that already has a balance gets the current one; other shapes are passed on
               // untouched.
               Json credits = user->credits;
               if (credits.is_object() && credits.contains("balance")) credits["balance"] = state.balance(user->id);
               res.set_content(credits.dump(), "application/json");
             }));

  add_pet_routes(server, state, wrap, scheme);
  add_clip_routes(server, state, wrap, scheme);

  // Control endpoints for tests.
  server.Get("/__standin/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Get("/__standin/streamed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(OrderedJson{{"bytes", g_streamed.load()}}.dump(), "application/json");
  });
  server.Get("/__standin/requests", [&state](const httplib::Request&, httplib::Response& res) {
    res.set_content(state.requests().dump(), "application/json");
  });
  server.Delete("/__standin/requests", [&state](const httplib::Request&, httplib::Response& res) {
    state.clear_requests();
    res.set_content(R"({"ok":true})", "application/json");
  });
  // Accepts one rule or an array of rules. They are all read before the first is added, so one bad
  // item gives a 400 and leaves the rules in force unchanged.
  server.Post("/__standin/rules", [&state](const httplib::Request& req, httplib::Response& res) {
    Json body;
    try {
      body = Json::parse(req.body);
    } catch (const std::exception& e) {
      return message_answer(res, 400, e.what());
    }
    std::vector<Rule> rules;
    // A single object is wrapped in an array so that both forms go through the same loop.
    for (const auto& item : body.is_array() ? body : Json::array({body})) {
      std::string error;
      auto rule = read_rule(item, error);
      if (!rule) return message_answer(res, 400, error);
      rules.push_back(std::move(*rule));
    }
    for (auto& rule : rules) state.add_rule(std::move(rule));
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Delete("/__standin/rules", [&state](const httplib::Request&, httplib::Response& res) {
    state.clear_rules();
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Post("/__standin/reset", [&state](const httplib::Request&, httplib::Response& res) {
    state.reset();
    res.set_content(R"({"ok":true})", "application/json");
  });
  // A POST without a body may come without Content-Length (curl -X POST);
  // the library would refuse it with 400 before any route runs.
  server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
    // Only a reset without either length header is answered here. Everything else goes on to
    // normal routing, where the route above handles a reset that does carry one.
    if (req.method != "POST" || req.path != "/__standin/reset" || req.has_header("Content-Length") ||
        req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    state.reset();
    res.set_content(R"({"ok":true})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });

  // These have to be registered before the catch-all routes below, because the library uses the
  // first pattern that matches in order of registration.
  add_update_routes(server, wrap);
  add_generation_routes(server, state, wrap, scheme);

  // Any other path: only what a rule scripts for it.
  server.Get(".*", wrap(nullptr));
  server.Post(".*", wrap(nullptr));
  server.Put(".*", wrap(nullptr));
  server.Patch(".*", wrap(nullptr));
  server.Delete(".*", wrap(nullptr));
}

// Returns the port actually bound, or -1 on failure. For port 0 that is the number the system
// chose, which main() has to report.
int bind(httplib::Server& server, int port) {
  if (port == 0) return server.bind_to_any_port(kHost);
  return server.bind_to_port(kHost, port) ? port : -1;
}

}  // namespace
}  // namespace standin

// Exits with 2 for bad options, a bad fixture or an unusable state file, with 1 when the
// certificate cannot be loaded or a port cannot be bound, and with 0 after a signal.
int main(int argc, char** argv) {
  using namespace standin;
  auto options = parse_options(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  std::string error;
  auto fixture = load_fixture(options->fixture, error);
  if (!fixture) {
    std::cerr << "quillow-standin: " << error << "\n";
    return 2;
  }
  // Declared before the servers and so destroyed after them, because their handlers keep
  // references to it. The same holds for options.
  State state(std::move(*fixture), options->request_log);
  if (!options->state_file.empty()) {
    if (auto refused = state.keep_in(options->state_file)) {
      std::cerr << "quillow-standin: cannot keep the state: " << *refused << "\n";
      return 2;
    }
  }

  // Signals are taken by the main thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to run before any thread is started, since threads inherit this mask. A thread without it
  // could take SIGTERM by its default action and end the process before the shutdown below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-answer is a failed write, not the end of the stand-in.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<httplib::Server>> servers;
  // 0 stays in place for a scheme that is not served: the start-up line leaves it out, and the
  // ready file reports it as 0.
  int https_port = 0, http_port = 0;
  if (options->https_port) {
    auto server = std::make_unique<httplib::SSLServer>(options->cert.c_str(), options->key.c_str());
    if (!server->is_valid()) {
      std::cerr << "quillow-standin: cannot load " << options->cert << " / " << options->key << "\n";
      return 1;
    }
    add_routes(*server, state, *options, "https");
    // Binding is separate from listening, so the port number is known and a failure is reported
    // before any thread runs.
    https_port = bind(*server, *options->https_port);
    if (https_port < 0) {
      std::cerr << "quillow-standin: cannot bind 127.0.0.1:" << *options->https_port << "\n";
      return 1;
    }
    servers.push_back(std::move(server));
  }
  if (options->http_port) {
    auto server = std::make_unique<httplib::Server>();
    add_routes(*server, state, *options, "http");
    http_port = bind(*server, *options->http_port);
    if (http_port < 0) {
      std::cerr << "quillow-standin: cannot bind 127.0.0.1:" << *options->http_port << "\n";
      return 1;
    }
    servers.push_back(std::move(server));
  }

  std::vector<std::thread> threads;
  // listen_after_bind() blocks until the server is stopped, so each server needs its own thread.
  // The threads refer to elements of the vector, which must not change from here on.
  for (auto& server : servers) threads.emplace_back([&server] { server->listen_after_bind(); });
  if (options->exit_with_parent) {
    // A test killed outright leaves no one to stop its stand-in: once the
    // parent is gone, stop as on SIGTERM. Polled, because the death signal
    // follows the thread that spawned us, not the process.
    std::thread([parent = getppid()] {
      while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // The signal goes to the whole process and is blocked in its threads, so it waits for the
      // sigwait() below and leads to the same shutdown as an outside SIGTERM.
      kill(getpid(), SIGTERM);
    }).detach();
  }

  std::string listening = "quillow-standin listening";
  if (https_port) listening += " https://127.0.0.1:" + std::to_string(https_port);
  if (http_port) listening += " http://127.0.0.1:" + std::to_string(http_port);
  // The ports are bound by now. endl flushes the line, so a parent reading through a pipe gets it
  // at once.
  std::cout << listening << std::endl;
  if (!options->ready_file.empty()) {
    // Written whole under a temporary name, so a reader never sees half of it.
    const auto tmp = options->ready_file + ".tmp";
    {
      // The inner block closes the stream, which writes out its buffer before the file is renamed.
      std::ofstream out(tmp);
      out << OrderedJson{{"httpsPort", https_port}, {"httpPort", http_port}}.dump();
    }
    std::rename(tmp.c_str(), options->ready_file.c_str());
  }

  int received = 0;
  sigwait(&signals, &received);
  state.stop();
  // Stopping a server makes its listen_after_bind() return; without that the joins below would
  // never finish.
  for (auto& server : servers) server->stop();
  for (auto& t : threads) t.join();
  return 0;
}
