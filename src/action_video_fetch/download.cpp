/*
 * Fetches one HTTPS address into memory under a byte limit and reports the action's progress while
 * the bytes arrive. An oversized, failed, empty or cut-off transfer comes back as error text, so a
 * returned string is never empty and has the announced length when the server gave one.
 */
#include <action_video_fetch/download.h>

#include <action_lifecycle/stage_reports.h>
#include <core/native_log.h>
#include <core/text.h>
#include <local_clips/export.h>
#include <net/http_client.h>

namespace quillow::action_video_fetch {

Result<std::string> download_limited(App& app, std::string_view raw_url, std::uint64_t limit,
                                     std::string_view size_message, const ProgressTarget& target) {
  const std::string url(trim(raw_url));
  // The prefix test is case-sensitive and runs on the trimmed text.
  if (!url.starts_with("https://")) return std::unexpected(std::string("Download URL must use HTTPS."));
  auto request = net::new_request(net::client_for(net::HttpPurpose::media_download, url), "GET", url);
  bool reported = false;
  // Just the first report of a call is forced, so a caller that tries several addresses forces one
  // for each.
  auto report = [&](std::uint64_t completed, std::optional<std::uint64_t> length) {
    action_lifecycle::report_action_stage(target.attempt_id, app, target.pet_id, target.action_key, "downloading",
                                          completed, length, !reported);
    reported = true;
  };
  // The body is cut off as soon as it (or its announced length) passes the limit.
  auto limited = net::send_limited(request, limit, report);
  if (limited.over_limit) return std::unexpected(std::string(size_message));
  auto& response = limited.answer;
  if (!response) {
    // The transport's own words are for the log; the person reads the kind.
    native_log(app, "[native] download failed " + url + ": " + response.error().description);
    return std::unexpected(std::string(local_clips::kDownloadNetworkError));
  }
  if (!response->ok()) return std::unexpected("Download failed (HTTP " + std::to_string(response->status) + ").");
  const auto length = net::announced_length(*response);
  if (length && *length == 0) return std::unexpected(std::string(size_message));
  std::string body = std::move(response->body);
  if (body.empty()) return std::unexpected(std::string(size_message));
  // An announced 1000 bytes with a body of 900 is refused here; without an announced length a
  // non-empty body is taken as it is.
  if (length && *length != body.size()) return std::unexpected(std::string("Downloaded file is incomplete."));
  return body;
}

}  // namespace quillow::action_video_fetch
