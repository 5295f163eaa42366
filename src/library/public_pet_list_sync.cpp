/*
 * Downloads the public pet pack of one tier, reads its records and replaces that tier's cache file
 * and in-memory list. Transport, status and decoding failures return before either cache is
 * touched, so the former list stays in use. Each stage writes a log line with the pack's label,
 * and most carry the time since the request began.
 */
#include <library/pet_list_sync.h>

#include <config/app_config.h>
#include <core/native_log.h>
#include <net/answer_json.h>
#include <net/http_client.h>

#include <chrono>
#include <cstdio>

namespace quillow::library {

namespace {

constexpr std::string_view kTag = "[quillow-pet-list]";

// Makes a header value fit for one log line: quotes are escaped, and bytes outside printable ASCII
// and tab become hex. A value of a, a quote and a line feed gives "a\"\x0a".
std::string quoted_header(std::string_view value) {
  std::string out = "\"";
  // Read as unsigned, a byte such as 0xE9 prints as e9; a negative char would widen to more digits
  // than the buffer holds.
  for (unsigned char c : value) {
    if (c == '"') out += "\\\"";
    else if ((c >= 32 && c <= 126) || c == '\t') out += static_cast<char>(c);
    else {
      // Room for the backslash, the x, two digits and the closing null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

// The steady clock does not jump when the system time is changed, so the elapsed time cannot turn
// negative.
std::string elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Slashes at the end of the host are dropped, so the path is joined with exactly one. The file
// name is the tier word, a hyphen and the list version, as in "-2.1.18.json".
std::string public_pack_url(PackTier tier) {
  std::string host(config::download_host());
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + "/assets/pet-packs/" + std::string(tier_word(tier)) + "-" + std::string(kPetListVersion) + ".json";
}

SyncResult fetch_public_pack_list(App& app, PackTier tier) {
  const std::string label(tier_label(tier));
  const auto url = public_pack_url(tier);
  auto client = net::client_for(net::HttpPurpose::public_list, url);
  const auto start = std::chrono::steady_clock::now();
  debug_line(kTag, "pack source=" + label + " request start endpoint=" + url);

  net::SendControl control;
  control.max_body = net::kPetListAnswerMaxBytes;
  // With no-cache, an HTTP cache on the way has to check with the server before it reuses a stored
  // answer.
  auto answer = net::new_request(client, "GET", url).header("Cache-Control", "no-cache").send(control);
  if (!answer) {
    const bool timed_out = answer.error().kind == net::HttpFailure::Kind::timed_out;
    // Leaving out the first letter matches both "Connect" and "connect"; the result is used only
    // in the log line.
    const bool connect = answer.error().description.find("onnect") != std::string::npos;
    debug_line(kTag, "pack source=" + label + " request failed elapsed_ms=" + elapsed_ms(start) +
                         " timeout=" + (timed_out ? "true" : "false") + " connect=" + (connect ? "true" : "false") +
                         " error=" + answer.error().description);
    return std::unexpected(PetListSyncError::network());
  }
  debug_line(kTag, "pack source=" + label + " response status=" + std::to_string(answer->status) +
                       " elapsed_ms=" + elapsed_ms(start));
  if (!answer->ok()) {
    for (const char* name : {"server", "via", "content-type"}) {
      if (const auto* value = answer->header(name)) {
        debug_line(kTag, "pack source=" + label + " error header " + name + "=" + quoted_header(*value));
      }
    }
    return std::unexpected(PetListSyncError::http(static_cast<std::uint16_t>(answer->status)));
  }
  // Copied now because the answer is moved away just below, and a decoding failure still logs the
  // status.
  const auto status = answer->status;
  // The answer, body and all, is freed once its records are read.
  auto document = [taken = std::move(*answer)]() -> std::expected<DesktopPetListApiResponse, std::string> {
    auto body = net::answer_body(taken);
    if (!body) return std::unexpected(std::move(body).error());
    return read_pet_list_response(*body);
  }();
  if (!document) {
    debug_line(kTag, "pack source=" + label + " decode failed status=" + std::to_string(status) +
                         " elapsed_ms=" + elapsed_ms(start) + " error=" + document.error());
    return std::unexpected(PetListSyncError::invalid_response());
  }
  auto& items = document->pets;
  // Counted before the items are moved into the cache, and used by both log lines.
  const auto count = std::to_string(items.size());
  debug_line(kTag, "pack source=" + label + " request complete count=" + count + " elapsed_ms=" + elapsed_ms(start));
  // Marking comes before both cache writes, so the file and the memory hold the same marked items.
  mark_public_items(items, tier);
  debug_line(kTag, "pack source=" + label + " cache replace count=" + count);

  // The file is replaced whole, so a crash keeps the last good list; a
  // failure here does not fail the fetch.
  if (auto written = write_public_pet_list_cache(app, tier, items); !written) {
    native_log_string(app, "[native] pet list cache not written: " + written.error());
  }
  // This comes last because it gives the items away, while the file is written from them above.
  replace_public_pet_list_cache(app, tier, std::move(items));
  return {};
}

}  // namespace quillow::library
