#include <library/pet_list_sync.h>

#include <auth/auth_controller.h>
#include <core/native_log.h>

#include <future>
#include <mutex>

namespace quillow::library {

namespace {
constexpr std::string_view kListTag = "[quillow-pet-list]";
constexpr std::string_view kAuthTag = "[quillow-auth]";
}  // namespace

std::string PetListSyncError::text() const {
  switch (kind) {
    case Kind::account_changed: return "account changed";
    case Kind::network: return "network error";
    case Kind::http: return "HTTP " + std::to_string(status);
    case Kind::invalid_response: return "invalid response";
  }
  return "network error";
}

Json PetListSyncError::json() const {
  Json out = Json::object();
  switch (kind) {
    case Kind::account_changed: out["kind"] = "accountChanged"; break;
    case Kind::network: out["kind"] = "network"; break;
    case Kind::http:
      out["kind"] = "http";
      out["status"] = status;
      break;
    case Kind::invalid_response: out["kind"] = "invalidResponse"; break;
  }
  return out;
}

std::expected<std::vector<PetLibraryEntry>, PetListRefreshFailure> refresh_pet_library_task(App& app) {
  std::unique_lock gate(pet_list_caches(app).refresh_gate);
  auto auth = auth::auth_controller(app);
  const auto g0 = auth->generation();
  const auto b0 = auth->read_bearer();
  debug_line(kAuthTag, b0 ? "pet_list_sync bearer=present" : "pet_list_sync anonymous");

  // Both packs at once; each runs to its end whatever the other does.
  auto premium = std::async(std::launch::async, [&app] { return fetch_public_pack_list(app, PackTier::premium); });
  auto free_result = fetch_public_pack_list(app, PackTier::free);
  auto premium_result = premium.get();
  if (!free_result) debug_line(kListTag, "pack source=free-pack refresh failed error=" + free_result.error().text());
  if (!premium_result) {
    debug_line(kListTag, "pack source=premium-pack refresh failed error=" + premium_result.error().text());
  }
  const SyncResult public_result = (free_result || premium_result) ? SyncResult{} : free_result;

  SyncResult private_result;
  bool private_fetched = false;
  if (b0) {
    std::optional<std::string> b1;
    std::uint64_t g1 = 0;
    {
      std::lock_guard session(auth->session_gate());
      if (auth->account_state_snapshot().status == auth::AccountState::Status::signed_in) {
        b1 = auth->read_bearer();
        g1 = auth->generation();
      }
    }
    if (b1) {
      private_result = fetch_private_pet_list(app, *b1, g1);
      private_fetched = private_result.has_value();
    }
  }

  if (b0 && auth->generation() != g0)
    return std::unexpected(PetListRefreshFailure{PetListSyncError::account_changed()});

  debug_line(kListTag, "sync sources public=" + (public_result ? std::string("ok") : public_result.error().text()) +
                           " private=" + (private_result ? std::string("ok") : private_result.error().text()));
  auto entries = compose_pet_library(app, public_result.has_value());
  debug_line(kListTag, "merged visible count=" + std::to_string(entries.size()));
  // Both packs failed: the refresh failed, also when the caches or the
  // private list still give pets, so the page can say that it shows the
  // last list instead of calling it up to date. The account's own pets that
  // came in this run go with the failure.
  if (!public_result) {
    PetListRefreshFailure failure{public_result.error()};
    if (private_fetched) failure.entries = std::move(entries);
    return std::unexpected(std::move(failure));
  }
  return entries;
}

}  // namespace quillow::library
