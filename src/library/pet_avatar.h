#pragma once

#include <core/app.h>
#include <net/http_client.h>
#include <store/database.h>
#include <store/pet_id.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::library {

inline constexpr std::size_t kMaxAvatarDownloadBytes = 5 * 1024 * 1024;
inline constexpr int kMaxAvatarRequests = 4;

// The download host, then the trimmed non-empty names of
// QUILLOW_PUBLIC_CDN_HOSTS (read anew on every call).
std::vector<std::string> trusted_avatar_hosts();

// Fetches an avatar over HTTPS, following at most three redirects, each to
// the service origin or a trusted host, never to a loopback or private
// address other than the configured service and download hosts.
Result<std::string> download_avatar(std::string_view url, const net::SendControl& control = {});

// "png", "jpg" or "webp", from the URL's file name alone.
std::string avatar_file_extension(std::string_view url);
// Whether the bytes begin with the signature of that extension's format.
bool avatar_signature_matches(std::string_view bytes, std::string_view extension);

// A regular file "avatar.*" already in the folder.
std::optional<std::filesystem::path> find_local_avatar(const std::filesystem::path& folder);

// Keeps a copy of the pet's avatar in its folder and records it in the row;
// an existing local file is recorded without a download.
Result<> ensure_pet_avatar(App& app, std::string_view pet_id, std::string_view avatar_url,
                           const net::SendControl& control = {});

// Sent to every window as each step of installing a listed pet ends; the
// avatar step sends {petId, stage: "avatar"} once the file is recorded.
inline constexpr std::string_view kListInstallProgress = "list-install-progress";

// Runs the avatar step on the runtime, after its adoption has answered, so
// a slow image host never holds the adoption; announces the recorded file
// with kListInstallProgress.
void start_pet_avatar_step(App& app, std::string pet_id, std::string avatar_url);
// Stops the downloads under way (each within about 50 ms) and waits until
// no avatar step runs; the data reset does this before it deletes the pets
// folder. Steps started afterwards run normally.
void stop_pet_avatar_steps(const App& app);
// Waits up to `limit` until no avatar step runs; true when none does.
bool wait_for_pet_avatar_steps(const App& app, std::chrono::milliseconds limit);

// The avatar steps under way, behind "avatar steps lock". Setup registers it.
struct AvatarSteps {
  std::mutex mutex;
  std::condition_variable idle;
  unsigned running = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

void register_avatar_steps(App& app);

}  // namespace quillow::library
