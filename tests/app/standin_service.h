#pragma once
// The stand-in service as a child of an app test, and small file helpers.
#include "running_app.h"

#include <httplib.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace quillow::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The stand-in service on free loopback ports, with a test CA of its own.
class StandInService {
 public:
  static std::expected<std::unique_ptr<StandInService>, std::string> start(const Json& fixture) {
    std::unique_ptr<StandInService> s(new StandInService);
    s->dir_ = fs::temp_directory_path() / ("quillow-standin-" + std::to_string(std::random_device{}()));
    fs::create_directories(s->dir_);
    const std::string make_ca = std::string(QUILLOW_SOURCE_DIR) + "/tools/standin/make-test-ca.sh '" +
                                (s->dir_ / "ca").string() + "' >/dev/null 2>&1";
    if (std::system(make_ca.c_str()) != 0) return std::unexpected(std::string("make-test-ca.sh failed"));
    write_text(s->dir_ / "fixture.json", fixture.dump());
    const fs::path ready = s->dir_ / "ready.json";
    auto process =
        Process::spawn({QUILLOW_STANDIN_EXE, "--port", "0", "--http-port", "0", "--cert",
                        (s->dir_ / "ca" / "server.pem").string(), "--key", (s->dir_ / "ca" / "server-key.pem").string(),
                        "--fixture", (s->dir_ / "fixture.json").string(), "--ready-file", ready.string()},
                       {}, s->dir_ / "standin.log");
    if (!process) return std::unexpected(process.error());
    s->process_.emplace(std::move(*process));
    if (!eventually([&] { return fs::exists(ready); }, 10s)) {
      return std::unexpected("the stand-in did not start: " + read_text(s->dir_ / "standin.log"));
    }
    const Json ports = Json::parse(read_text(ready), nullptr, false);
    s->https_port_ = ports.value("httpsPort", 0);
    s->http_port_ = ports.value("httpPort", 0);
    return s;
  }
  ~StandInService() {
    if (process_) process_->terminate_group(2s);
    process_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  std::string https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  fs::path ca_file() const { return dir_ / "ca" / "ca.pem"; }

  // The program's variables that point every service address at this stand-in.
  std::map<std::string, std::string> program_environment() const {
    return {{"QUILLOW_SERVICE_BASE_URL", https_base()},
            {"QUILLOW_DOWNLOAD_HOST", https_base()},
            {"QUILLOW_WEB_ORIGIN", https_base()},
            {"QUILLOW_CA_BUNDLE", ca_file().string()},
            {"QUILLOW_DEV_UPDATE_ORIGIN", http_base()}};
  }

  // A control request (rules, generation script): true on a 2xx answer.
  bool control(const std::string& path, const Json& body) const {
    httplib::Client control("127.0.0.1", http_port_);
    auto answer = control.Post(path, body.dump(), "application/json");
    return answer && answer->status / 100 == 2;
  }
  // Drops every rule: the stand-in answers as its fixture says.
  bool clear_rules() const {
    httplib::Client control("127.0.0.1", http_port_);
    auto answer = control.Delete("/__standin/rules");
    return answer && answer->status / 100 == 2;
  }
  // GET on the plain listener: the answer's body, if 200.
  std::optional<std::string> get(const std::string& path) const {
    httplib::Client client("127.0.0.1", http_port_);
    auto answer = client.Get(path);
    if (!answer || answer->status != 200) return std::nullopt;
    return answer->body;
  }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

  // The requests received for `path` (all of them for an empty one).
  Json requests_to(std::string_view path = {}) const {
    httplib::Client control("127.0.0.1", http_port_);
    auto answer = control.Get("/__standin/requests");
    Json all = answer && answer->status == 200 ? Json::parse(answer->body, nullptr, false) : Json();
    if (!all.is_array()) return Json::array();
    Json out = Json::array();
    for (const auto& r : all) {
      if (path.empty() || r.value("path", "") == path) out.push_back(r);
    }
    return out;
  }

 private:
  StandInService() = default;
  fs::path dir_;
  std::optional<Process> process_;
  int https_port_ = 0;
  int http_port_ = 0;
};

}  // namespace quillow::testing
