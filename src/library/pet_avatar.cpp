/*
 * Brings a pet's avatar image onto disk and its path into the pet's row, either within the call or
 * as a background step. ensure_pet_avatar reuses a file already in the pet's folder; otherwise
 * download_avatar fetches the bytes, and their signature must fit the extension taken from the URL
 * before anything is written. Background steps share one AvatarSteps, whose mutex guards the
 * running count and the current stop flag. register_avatar_steps has to run before steps are
 * started, stopped or waited for, as these look that object up in the app state.
 */
#include <library/pet_avatar.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <store/pets.h>
#include <store/pet_fields.h>

#include <config/app_config.h>
#include <core/ascii.h>
#include <core/text.h>
#include <net/http_client.h>
#include <net/url.h>
#include <platform/atomic_file.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <curl/curl.h>

namespace quillow::library {

namespace {

using Error = std::unexpected<std::string>;

// Loopback, private, link-local or unspecified IP literals, and localhost.
bool is_internal_host(std::string_view host) {
  std::string h = ascii_lower(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  // A URL keeps an IPv6 literal in brackets while inet_pton wants it bare, so [::1] is tested as
  // ::1.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &v6) != 1) return false;
    const auto* b = v6.s6_addr;
    bool zero_prefix = true;
    for (int i = 0; i < 10; ++i) zero_prefix = zero_prefix && b[i] == 0;
    if (zero_prefix && b[10] == 0xff && b[11] == 0xff) {  // IPv4-mapped
      h = std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
          std::to_string(b[15]);
    } else {
      // The mask drops the lowest bit of the first byte, so fc and fd both match, which is the
      // unique local range fc00::/7.
      return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) ||
             (b[0] & 0xfe) == 0xfc;
    }
  }
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) != 1) return false;
  const auto a = ntohl(v4.s_addr);
  // The last test keeps ten bits: the first byte and the top two of the second. From 100.64 to
  // 100.127 these give 100 * 4 + 1 = 401.
  return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 24) == 0 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
         (a >> 16) == 0xA9FE || (a >> 22) == (100u << 2 | 1);  // 100.64/10
}

// None when the configured text is not a valid URL; the callers then go on without that origin.
std::optional<net::ParsedUrl> configured(std::string_view url) { return net::parse_url(url); }

// Whether a request may go to this URL at all.
std::optional<std::string> refuse_target(const net::ParsedUrl& url) {
  // The result is the reason for refusing, or none when the request may go. The scheme is tested
  // first, so the configured hosts need https as well.
  if (url.scheme != "https") return "avatar download needs https";
  if (!is_internal_host(url.host)) return std::nullopt;
  // An internal host is still accepted when the URL has the same origin as the configured service
  // or download host, as with a service run on the same machine.
  for (auto origin : {config::service_base_url(), config::download_host()}) {
    if (auto own = configured(origin); own && net::same_origin(*own, url)) return std::nullopt;
  }
  return "avatar download to an internal address " + url.host;
}

// Makes a Location header absolute. Setting a relative URL on a libcurl handle that already holds
// one resolves it against the first: with a base path of /a/b.png, the location c.png gives
// /a/c.png. None when either text cannot be parsed.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  // The flag on the second call lets schemes that libcurl cannot fetch through the parser, which
  // leaves the verdict on them to the checks in download_avatar.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
      // libcurl allocated the text, so it is copied and then given back with curl_free.
      out = full;
      curl_free(full);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

std::vector<std::string> trusted_avatar_hosts() {
  std::vector<std::string> hosts;
  if (auto download = configured(config::download_host())) hosts.push_back(download->host);
  const char* raw = std::getenv("QUILLOW_PUBLIC_CDN_HOSTS");
  if (!raw || !is_valid_utf8(raw)) return hosts;
  std::string_view list(raw);
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    // The last name has no comma after it and runs to the end. For "a,,b" the passes start at 0, 2
    // and 3, the empty middle one adds nothing, and the next start, 5, is past the size of 4.
    if (end == std::string_view::npos) end = list.size();
    auto entry = trim(list.substr(start, end - start));
    if (!entry.empty()) hosts.emplace_back(entry);
    start = end + 1;
  }
  return hosts;
}

Result<std::string> download_avatar(std::string_view url, const net::SendControl& control) {
  const auto service = configured(config::service_base_url());
  const auto trusted = trusted_avatar_hosts();
  std::string current(trim(url));
  if (current.empty()) return Error("empty download URL");
  for (int request = 1;; ++request) {
    // This counts requests, not redirects: with a limit of 4, the first request and three
    // redirects may go out, and the fifth pass stops before sending.
    if (request > kMaxAvatarRequests) return Error("too many redirects");
    auto parsed = net::parse_url(current);
    if (!parsed) return Error("invalid URL " + current);
    // Done on each pass, so a redirect target meets the same scheme and address rules as the first
    // URL.
    if (auto refused = refuse_target(*parsed)) return Error(*refused);

    auto client = net::client_for(net::HttpPurpose::media_download, current);
    // Cut off as soon as the avatar passes its limit.
    auto limited = net::send_limited(net::new_request(client, "GET", current), kMaxAvatarDownloadBytes, {}, control);
    // Tested before the answer is looked at, so an oversized avatar is reported as such whatever
    // the cut-off transfer left there.
    if (limited.over_limit) return Error("avatar exceeds size limit");
    auto& answer = limited.answer;
    if (!answer) return Error("download failed (" + current + "): " + answer.error().description);
    if (answer->status >= 300 && answer->status <= 399) {
      const auto* location = answer->header("Location");
      if (!location || !is_visible_ascii(*location)) return Error("redirect missing Location");
      auto target = resolve_location(current, *location);
      auto target_url = target ? net::parse_url(*target) : std::nullopt;
      if (!target_url) return Error("relative URL without a base");
      // A redirect has to stay on the service's origin or go to a trusted host, where the name
      // alone is compared, ignoring case. The list applies to redirect targets; the first URL is
      // judged by refuse_target.
      bool ok = service && net::same_origin(*service, *target_url);
      for (const auto& host : trusted) ok = ok || ascii_iequals(host, target_url->host);
      if (!ok) return Error("redirect to untrusted host " + target_url->host);
      // A relative Location in the next answer is resolved against this URL, not against the first
      // one.
      current = *target;
      continue;
    }
    if (answer->ok()) {
      if (answer->body.empty()) return Error("download is empty");
      return std::move(answer->body);
    }
    return Error("download HTTP " + net::status_text(answer->status));
  }
}

// Judges by the last path segment: "/a/Pic.JPEG/?w=64" loses its query and closing slash and gives
// "jpg". An unknown or missing ending counts as webp, which the signature check then has to
// confirm.
std::string avatar_file_extension(std::string_view url) {
  auto text = url.substr(0, url.find('?'));
  text = trim(text);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  const auto slash = text.find_last_of("/\\");
  auto name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || !is_valid_utf8(name)) return "webp";
  const auto l = ascii_lower(name);
  if (l.ends_with(".png")) return "png";
  if (l.ends_with(".jpg") || l.ends_with(".jpeg")) return "jpg";
  return "webp";
}

bool avatar_signature_matches(std::string_view bytes, std::string_view extension) {
  if (extension == "png") return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (extension == "jpg") return bytes.starts_with("\xFF\xD8\xFF");
  // Bytes 4 to 7 of a RIFF file hold its size and vary, so they are skipped. The length test comes
  // first because substr throws when the text is shorter than 8 bytes.
  if (extension == "webp") return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  return false;
}

std::optional<std::filesystem::path> find_local_avatar(const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a link named avatar.png is not taken for a file.
  // Passing ec makes a missing file an ordinary "no" instead of an exception.
  auto regular = [&ec](const std::filesystem::path& p) {
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
  };
  // The names ensure_pet_avatar can write are tried first, in a fixed order, so the choice is
  // stable when several exist. The scan below, whose order is unspecified, catches other endings
  // such as avatar.gif.
  for (const char* name : {"avatar.png", "avatar.jpg", "avatar.webp"}) {
    if (regular(folder / name)) return folder / name;
  }
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    if (is_valid_utf8(name) && name.starts_with("avatar.") && regular(entry.path())) return entry.path();
  }
  return std::nullopt;
}

Result<> ensure_pet_avatar(App& app, std::string_view pet_id, std::string_view avatar_url,
                           const net::SendControl& control) {
  const std::string url(trim(avatar_url));
  // No URL counts as success: nothing is downloaded or recorded, even if the folder holds an
  // avatar.
  if (url.empty()) return {};
  auto id = store::PetId::parse(pet_id);
  if (!id) return Error(id.error());
  auto& database = store::database_state(app);
  auto folder = store::pets_dir_path(app, *id);
  if (folder) {
    if (auto existing = find_local_avatar(*folder)) {
      return database.with_connection(
          [&](store::Connection& c) { return store::record_pet_avatar_path(c, id->str(), existing->string()); });
    }
  }
  auto bytes = download_avatar(url, control);
  if (!bytes) return Error(bytes.error());
  if (bytes->size() > kMaxAvatarDownloadBytes) return Error("avatar exceeds size limit");
  const auto extension = avatar_file_extension(url);
  // Checked before the folder is made, so an HTML page served in place of the image leaves nothing
  // on disk.
  if (!avatar_signature_matches(*bytes, extension)) return Error("avatar is not a " + extension + " image");
  if (!folder) return Error(folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return Error(folder->string() + ": " + ec.message());
  const auto path = *folder / ("avatar." + extension);
  // The file is written before the row is updated, so the row does not name a file that is not
  // there yet. If recording then fails, the next call finds the file and records it without a
  // download.
  if (auto written = platform::write_file_atomically(path, *bytes); !written) return written;
  return database.with_connection(
      [&](store::Connection& c) { return store::record_pet_avatar_path(c, id->str(), path.string()); });
}

namespace {

AvatarSteps& avatar_steps(const App& app) { return app.state().get<AvatarSteps>(); }

}  // namespace

void register_avatar_steps(App& app) { app.state().manage(std::make_shared<AvatarSteps>()); }

void start_pet_avatar_step(App& app, std::string pet_id, std::string avatar_url) {
  auto& steps = avatar_steps(app);
  net::SendControl control;
  {
    // The count rises before the task is spawned, so a stop that comes right afterwards also waits
    // for a step that has not begun. Copying the flag under the same lock ties the step to the
    // flag such a stop sets.
    std::lock_guard lock(steps.mutex);
    ++steps.running;
    control.stop = steps.stop;
  }
  // The task owns its app handle and strings, since it can outlive the caller's.
  app.runtime().spawn(
      [handle = clone_app_handle(app), pet_id = std::move(pet_id), url = std::move(avatar_url), control] {
        // Best effort: a failure only leaves the pet without a local avatar.
        if (ensure_pet_avatar(*handle, pet_id, url, control) && !control.should_stop()) {
          handle->windows().emit_all(std::string(kListInstallProgress), Json{{"petId", pet_id}, {"stage", "avatar"}});
        }
        auto& steps = avatar_steps(*handle);
        {
          // Reached after a failed download too; a count left too high would keep
          // stop_pet_avatar_steps waiting forever.
          std::lock_guard lock(steps.mutex);
          --steps.running;
        }
        steps.idle.notify_all();
      });
}

void stop_pet_avatar_steps(const App& app) {
  auto& steps = avatar_steps(app);
  std::unique_lock lock(steps.mutex);
  steps.stop->store(true);
  // The wait releases the mutex while it sleeps, which lets finishing steps lower the count. A
  // step started meanwhile copies the flag already set and is waited for as well.
  steps.idle.wait(lock, [&steps] { return steps.running == 0; });
  // Later steps get a fresh flag. Clearing the old one instead would also clear it for whoever
  // still holds it.
  steps.stop = std::make_shared<std::atomic<bool>>(false);
}

bool wait_for_pet_avatar_steps(const App& app, std::chrono::milliseconds limit) {
  auto& steps = avatar_steps(app);
  std::unique_lock lock(steps.mutex);
  // Gives the condition's value at the end, so it is true at once when nothing runs. No stop flag
  // is set, and the steps carry on after a timeout.
  return steps.idle.wait_for(lock, limit, [&steps] { return steps.running == 0; });
}

}  // namespace quillow::library
