#include <action_video_fetch/download.h>

#include <action_lifecycle/stage_reports.h>
#include <auth/http_client.h>
#include <core/text.h>

#include <charconv>

namespace quillow::action_video_fetch {

namespace {
std::optional<std::uint64_t> announced_length(const auth::HttpResponse& response) {
  const std::string* header = response.header("Content-Length");
  if (!header) return std::nullopt;
  std::uint64_t value = 0;
  auto text = trim(*header);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

Result<std::string> download_limited(App& app, std::string_view raw_url, std::uint64_t limit,
                                     std::string_view size_message, const ProgressTarget& target) {
  const std::string url(trim(raw_url));
  if (!url.starts_with("https://")) return std::unexpected(std::string("Download URL must use HTTPS."));
  auto request = auth::new_request(auth::client_for(auth::HttpPurpose::media_download, url), "GET", url);
  auto response = request.send();
  if (!response) return std::unexpected("Download failed: " + response.error().description);
  if (!response->ok()) return std::unexpected("Download failed (HTTP " + std::to_string(response->status) + ").");
  const auto length = announced_length(*response);
  if (length && (*length == 0 || *length > limit)) return std::unexpected(std::string(size_message));
  auto report = [&](std::uint64_t completed, bool force) {
    action_lifecycle::report_action_stage(target.attempt_id, app, target.pet_id, target.action_key, "downloading",
                                          completed, length, force);
  };
  report(0, true);
  // The shared client hands the body over whole; the limit still holds for
  // what is kept and passed on.
  std::string body = std::move(response->body);
  if (body.size() > limit) return std::unexpected(std::string(size_message));
  if (body.empty()) return std::unexpected(std::string(size_message));
  report(body.size(), false);
  if (length && *length != body.size()) return std::unexpected(std::string("Downloaded file is incomplete."));
  return body;
}

}  // namespace quillow::action_video_fetch
