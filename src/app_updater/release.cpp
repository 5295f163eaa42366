/*
 * Reads an update manifest, decides whether its release should be offered, streams the package to
 * disk and checks its signature. `check` fetches and parses the manifest into a Release, which the
 * caller hands to `download` and then, with the finished file, to `verify`. The channel holds just
 * the manifest address and the public key, so nothing carries over between calls except through
 * the Release and the file. `download` judges address, status and size; the contents are judged by
 * `verify` alone.
 */
#include <app_updater/release.h>

#include <app_updater/minisign.h>
#include <app_updater/semver.h>
#include <core/json_strict.h>
#include <net/answer_json.h>
#include <net/url.h>

#include <charconv>
#include <cstdio>
#include <fstream>

namespace quillow::app_updater {
namespace {

// An absent member and a null both give nullopt with `error` untouched; a wrong type gives nullopt
// and sets it. Callers must therefore look at `error` before they treat nullopt as missing.
// Success never clears it, so several calls can share one check.
std::optional<std::string> optional_text(const Json& object, const char* key, std::string& error) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string("`") + key + "` is not a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string manifest_error(std::string why) { return "The update manifest is invalid: " + why; }

}  // namespace

std::expected<Release, std::string> parse_release_manifest(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::unexpected(manifest_error(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(manifest_error("not a JSON object"));
  const Json& m = *parsed;
  std::string error;
  Release r;
  auto version = optional_text(m, "version", error);
  if (!error.empty()) return std::unexpected(manifest_error(error));
  if (!version) return std::unexpected(manifest_error("missing `version`"));
  r.version = std::string(trim_blanks(*version));
  r.notes = optional_text(m, "notes", error);
  r.pub_date = optional_text(m, "pub_date", error);
  if (!error.empty()) return std::unexpected(manifest_error(error));

  const Json* entry = nullptr;
  // A missing or null `platforms` means the manifest describes one package at its top level. Once
  // `platforms` is there, a lack of a matching entry is an error and the top level is not tried.
  if (auto platforms = m.find("platforms"); platforms != m.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(manifest_error("`platforms` is not an object"));
    if (auto exact = platforms->find(std::string(kPlatformKey)); exact != platforms->end()) {
      entry = &*exact;
    } else {
      for (auto it = platforms->begin(); it != platforms->end(); ++it) {
        // The dash is part of the match, so "linux-x86_64-deb" is taken but a longer name such as
        // "linux-x86_64v3" is not. The first match in iteration order wins.
        if (it.key().starts_with(std::string(kPlatformKey) + "-")) {
          entry = &it.value();
          break;
        }
      }
    }
    if (!entry) return std::unexpected("The update manifest has no package for " + std::string(kPlatformKey) + ".");
  } else {
    entry = &m;
  }
  if (!entry->is_object()) return std::unexpected(manifest_error("the platform entry is not an object"));
  auto url = optional_text(*entry, "url", error);
  auto signature = optional_text(*entry, "signature", error);
  if (!error.empty()) return std::unexpected(manifest_error(error));
  if (!url || !signature) {
    return std::unexpected("The update manifest has no package for " + std::string(kPlatformKey) + ".");
  }
  r.url = *url;
  r.signature = *signature;
  return r;
}

// The outer result fails on bad JSON or a wrong type; the inner optional is empty when the member
// is absent or null or the array is empty. The string is returned as it stands, neither trimmed
// nor checked as a version.
std::expected<std::optional<std::string>, std::string> parse_manifest_extras(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::unexpected(parsed.error());
  const Json* value = nullptr;
  if (parsed->is_object()) {
    auto it = parsed->find("minimumSupportedVersion");
    if (it != parsed->end()) value = &*it;
  } else if (parsed->is_array()) {
    if (!parsed->empty()) value = &(*parsed)[0];
  } else {
    return std::unexpected(std::string("invalid type: expected struct UpdateManifestExtras"));
  }
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(std::string("invalid type: expected a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

std::optional<std::string> format_published_at(std::string_view t) {
  // YYYY-MM-DD[T ]HH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  // The shortest form is 19 characters up to the seconds plus a one-letter zone. The size test
  // must come first, as it guards the indexes after it.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at++];
    if (fraction.empty()) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    sign = t[at];
    auto h = digits(at + 1, 2), m = digits(at + 4, 2);
    if (!h || !m || at + 3 >= t.size() || t[at + 3] != ':' || *h > 23 || *m > 59) return std::nullopt;
    off_h = *h;
    off_m = *m;
    at += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone makes the whole value invalid.
  if (at != t.size()) return std::nullopt;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", *year, *month, *day, *hour, *minute,
                *second, fraction.c_str(), sign, off_h, off_m);
  return std::string(out);
}

ReleaseChannel::ReleaseChannel(std::string manifest_url, std::string public_key)
    : manifest_url_(std::move(manifest_url)), public_key_(std::move(public_key)) {}

// A body error becomes a send failure, so callers meet it as a failed request. An HTTP error
// status is still returned as an answer, and the caller has to test it.
net::HttpResult ReleaseChannel::fetch_manifest() const {
  auto client = net::client_for(net::HttpPurpose::update_manifest, manifest_url_);
  auto answer = net::new_request(client, "GET", manifest_url_).send();
  // A manifest past the answer cap is not read at all.
  if (answer && answer->body_error) {
    return std::unexpected(net::HttpFailure{net::HttpFailure::Kind::send, *answer->body_error});
  }
  return answer;
}

std::expected<std::optional<Release>, std::string> ReleaseChannel::check(std::string_view running_version) const {
  if (manifest_url_.empty()) return std::unexpected(std::string("No update endpoint is configured."));
  auto answer = fetch_manifest();
  if (!answer) return std::unexpected("Could not fetch the update manifest: " + answer.error().description);
  if (!answer->ok()) {
    return std::unexpected("Could not fetch the update manifest: HTTP " + net::status_text(answer->status));
  }
  auto release = parse_release_manifest(answer->body);
  if (!release) return std::unexpected(release.error());
  // The version ends up in cache file names: nothing but a valid version.
  if (!is_file_name_safe_version(release->version)) {
    return std::unexpected(manifest_error("`version` is not a semantic version"));
  }
  // The test is for a difference, not for a higher version: with 2.0.0 running, a manifest at
  // 1.9.0 is offered too. An unreadable running version is an error, not a reason to offer.
  auto differs = release_version_differs(running_version, release->version);
  if (!differs) return std::unexpected(differs.error());
  if (!*differs) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

// The address is checked before `dest` is opened, so a refused address leaves an existing file
// alone. After that the file is truncated, and a failed download leaves there what was written so
// far.
std::expected<void, std::string> ReleaseChannel::download(
    const Release& release, const std::filesystem::path& dest,
    const std::function<void(const DownloadProgress&)>& progress) const {
  auto url = net::parse_url(release.url);
  if (!url || url->scheme != "https") return std::unexpected(std::string("The update package address must use HTTPS."));
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("Cannot write " + dest.string());
  DownloadProgress state;
  bool ok_status = false;
  std::string refusal;
  net::SendControl control;
  control.on_head = [&](const net::HttpResponse& head) {
    ok_status = head.ok();
    if (!ok_status) return true;  // an error page: read it, then report the status
    if (auto* length = head.header("Content-Length")) {
      std::uint64_t n = 0;
      // The length counts only if the whole header value is a number. Otherwise `total` stays
      // empty, and the limit is enforced by the running count in the body sink.
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) state.total = n;
    }
    if (state.total && *state.total > kMaxPackageBytes) {
      refusal = "The update package is larger than 1 GiB.";
      return false;
    }
    return true;
  };
  control.body_sink = [&](std::string_view chunk) {
    // The body of an error page is dropped here so that it never lands in `dest`.
    if (!ok_status) return true;
    // Tested before the write, so the file never grows past the limit; exactly 1073741824 bytes
    // still pass.
    if (state.downloaded + chunk.size() > kMaxPackageBytes) {
      refusal = "The update package is larger than 1 GiB.";
      return false;
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      refusal = "Cannot write " + dest.string();
      return false;
    }
    state.downloaded += chunk.size();
    if (progress) progress(state);
    return true;
  };
  auto client = net::client_for(net::HttpPurpose::media_download, release.url);
  auto answer = net::new_request(client, "GET", release.url).header("Accept", "application/octet-stream").send(control);
  // Closing flushes buffered bytes and can fail on a full disk, so it comes before the last test
  // of `out`.
  out.close();
  // The callbacks' own reason goes first, ahead of what the client reports for a transfer they
  // stopped.
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!answer) return std::unexpected("The update download failed: " + answer.error().description);
  if (!answer->ok()) return std::unexpected("Download request failed with status: " + net::status_text(answer->status));
  if (!out) return std::unexpected("Cannot write " + dest.string());
  if (state.total && state.downloaded != *state.total) {
    return std::unexpected(std::string("The update download ended before the whole package arrived."));
  }
  return {};
}

// Key and signature are parsed anew on every call, and an empty key is a failure, so a build
// without one cannot pass a package.
std::expected<void, std::string> ReleaseChannel::verify(const Release& release,
                                                        const std::filesystem::path& file) const {
  if (public_key_.empty()) return std::unexpected(std::string("This build has no update public key configured."));
  auto key = parse_minisign_public_key(public_key_);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(release.signature);
  if (!sig) return std::unexpected(sig.error());
  return verify_minisign_file(*key, *sig, file);
}

}  // namespace quillow::app_updater
