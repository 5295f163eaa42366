/*
 * Serves update manifests and package downloads from memory, with control routes that replace what
 * is served. The handlers share one UpdateState and lock its mutex while reading or changing it.
 * Downloads take a shared pointer to the package under that lock and stream after releasing it, so
 * replacing or deleting a package does not disturb a transfer in progress. Only the development
 * manifest check goes through `wrap`.
 */
#include "updates.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace standin {
namespace {

// One served download. `omit_length` selects a chunked answer without a length; `cut_at` ends the
// transfer early, and a value at or past the size has no effect.
struct Package {
  std::string bytes;
  bool omit_length = false;
  std::optional<std::size_t> cut_at;
};

// Offers no update: the version the program is built as.
std::string default_dev_manifest() {
  return std::string(R"({"version":")") + QUILLOW_VERSION + R"(","minimumSupportedVersion":null})";
}

// An absent `manifest` makes latest.json answer 404, whereas `dev_manifest` always has a text to
// serve.
struct UpdateState {
  std::mutex mutex;
  std::optional<std::string> manifest;
  std::string dev_manifest = default_dev_manifest();
  std::map<std::string, std::shared_ptr<const Package>> packages;
};

// The static is created once, on first use, and shared by all handlers, so its contents belong to
// the process and not to one server.
UpdateState& update_state() {
  static UpdateState state;
  return state;
}

// A control route: `change` runs under the state's lock.
httplib::Server::Handler changing(std::function<void(UpdateState&, const httplib::Request&)> change) {
  // The mutex is not recursive, so `change` must not lock it again.
  return [change = std::move(change)](const httplib::Request& req, httplib::Response& res) {
    auto& s = update_state();
    std::lock_guard lock(s.mutex);
    change(s, req);
    res.set_content(R"({"ok":true})", "application/json");
  };
}

// Slashes are refused because the download route matches a single path segment, and a leading dot
// is refused, which also rules out "." and "..".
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

void add_update_routes(httplib::Server& server, const Wrap& wrap) {
  // The limit is 64 MiB (67108864 bytes) and applies to the whole server, not just to the package
  // route.
  server.set_payload_max_length(64u << 20);  // test packages
  server.Post("/__standin/update-manifest",
              changing([](UpdateState& s, const httplib::Request& req) { s.manifest = req.body; }));
  server.Delete("/__standin/update-manifest", changing([](UpdateState& s, const httplib::Request&) {
                  s.manifest.reset();
                  // Removing the manifest drops the packages as well, so a test starts again with
                  // neither.
                  s.packages.clear();
                }));
  // Read through a content reader: the library would refuse a form-encoded
  // body (curl's default) past 8 KiB, and parse it too.
  server.Post("/__standin/update-package", [](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& read) {
    auto name = req.get_param_value("name");
    if (!plain_name(name) || req.is_multipart_form_data()) {
      res.status = 400;
      res.set_content(R"({"error":"give a plain name and the package bytes as the body"})", "application/json");
      return;
    }
    // The body is read into a private package first; the lock is taken only afterwards, so a slow
    // upload does not hold up other handlers.
    auto package = std::make_shared<Package>();
    read([&package](const char* data, std::size_t length) {
      package->bytes.append(data, length);
      return true;
    });
    package->omit_length = req.get_param_value("omitLength") == "1";
    if (req.has_param("cutAt")) package->cut_at = std::stoul(req.get_param_value("cutAt"));
    auto& s = update_state();
    std::lock_guard lock(s.mutex);
    // An upload under an existing name replaces it for later downloads.
    s.packages[name] = std::move(package);
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Post("/__standin/dev-update-manifest",
              changing([](UpdateState& s, const httplib::Request& req) { s.dev_manifest = req.body; }));
  server.Delete("/__standin/dev-update-manifest",
                changing([](UpdateState& s, const httplib::Request&) { s.dev_manifest = default_dev_manifest(); }));
  server.Get("/api/desktop/check-updates", wrap([](const httplib::Request&, httplib::Response& res) {
               auto& s = update_state();
               std::lock_guard lock(s.mutex);
               res.set_header("Cache-Control", "no-store");
               res.set_content(s.dev_manifest, "application/json");
             }));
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
    // The library calls this repeatedly after the handler has returned, so the lambda holds its
    // own shared pointer to keep the bytes alive.
    auto provide = [package](std::size_t offset, httplib::DataSink& sink) {
      const auto end = package->cut_at ? std::min(*package->cut_at, package->bytes.size()) : package->bytes.size();
      if (offset >= end) {
        // With 1000 bytes and a cut at 300, the first call writes 300; the next arrives at offset
        // 300, finds the end below the full size and fails the transfer.
        if (end < package->bytes.size()) return false;  // drop the connection half-way
        // A chunked answer needs done() to mark its end; with a known length the library stops
        // when that length is reached.
        if (package->omit_length) sink.done();
        return true;
      }
      // Sends pieces of at most 64 KiB: 150000 bytes go out as 65536, 65536 and 18928.
      auto n = std::min<std::size_t>(64 * 1024, end - offset);
      return sink.write(package->bytes.data() + offset, n);
    };
    if (package->omit_length) {
      res.set_chunked_content_provider("application/octet-stream", provide);
    } else {
      // The full size is announced even when a cut is set, so the client can tell that the body
      // fell short.
      res.set_content_provider(
          package->bytes.size(), "application/octet-stream",
          [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
  });
}

}  // namespace standin
