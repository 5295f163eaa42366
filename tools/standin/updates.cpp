#include "updates.h"

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace standin {
namespace {

struct Package {
  std::string bytes;
  bool omit_length = false;
  std::optional<std::size_t> cut_at;
};

struct UpdateState {
  std::mutex mutex;
  std::optional<std::string> manifest;
  std::map<std::string, std::shared_ptr<const Package>> packages;
};

UpdateState& update_state() {
  static UpdateState state;
  return state;
}

bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void add_update_routes(httplib::Server& server) {
  server.set_payload_max_length(64u << 20);  // test packages
  server.Post("/__standin/update-manifest", [](const httplib::Request& req, httplib::Response& res) {
    auto& s = update_state();
    std::lock_guard lock(s.mutex);
    s.manifest = req.body;
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Delete("/__standin/update-manifest", [](const httplib::Request&, httplib::Response& res) {
    auto& s = update_state();
    std::lock_guard lock(s.mutex);
    s.manifest.reset();
    s.packages.clear();
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Post("/__standin/update-package", [](const httplib::Request& req, httplib::Response& res) {
    auto name = req.get_param_value("name");
    if (!plain_name(name)) {
      res.status = 400;
      res.set_content(R"({"error":"bad name"})", "application/json");
      return;
    }
    auto package = std::make_shared<Package>();
    package->bytes = req.body;
    package->omit_length = req.get_param_value("omitLength") == "1";
    if (req.has_param("cutAt")) package->cut_at = std::stoul(req.get_param_value("cutAt"));
    auto& s = update_state();
    std::lock_guard lock(s.mutex);
    s.packages[name] = std::move(package);
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Get("/download/desktop/latest.json", [](const httplib::Request&, httplib::Response& res) {
    auto& s = update_state();
    std::lock_guard lock(s.mutex);
    if (!s.manifest) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
      return;
    }
    res.set_content(*s.manifest, "application/json");
  });
  server.Get(R"(/download/desktop/packages/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const Package> package;
    {
      auto& s = update_state();
      std::lock_guard lock(s.mutex);
      auto it = s.packages.find(req.matches[1].str());
      if (it != s.packages.end()) package = it->second;
    }
    if (!package) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    auto provide = [package](std::size_t offset, httplib::DataSink& sink) {
      const auto end = package->cut_at ? std::min(*package->cut_at, package->bytes.size()) : package->bytes.size();
      if (offset >= end) {
        if (end < package->bytes.size()) return false;  // drop the connection half-way
        if (package->omit_length) sink.done();
        return true;
      }
      auto n = std::min<std::size_t>(64 * 1024, end - offset);
      return sink.write(package->bytes.data() + offset, n);
    };
    if (package->omit_length) {
      res.set_chunked_content_provider("application/octet-stream", provide);
    } else {
      res.set_content_provider(package->bytes.size(), "application/octet-stream",
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  });
}

}  // namespace standin
