/*
 * Fetches the signed-in account's own pet list and puts it into the private cache, provided that
 * the account is still the one the request was made for. The generation number passed in stands
 * for that account: it is compared again after the answer arrives, and once more under the session
 * gate before the cache or the session is changed. An answer that comes too late ends as "account
 * changed" and leaves both alone.
 */
#include <library/pet_list_sync.h>

#include <auth/auth_controller.h>
#include <core/native_log.h>
#include <net/answer_json.h>
#include <net/http_client.h>

namespace quillow::library {

namespace {
constexpr std::string_view kTag = "[quillow-auth]";
}

// Overwrites whatever origin the answer gave, so items of this list cannot pass as public ones.
void mark_private_items(std::vector<DesktopPetListItem>& items) {
  for (auto& item : items) {
    item.source = "private";
    item.is_private = true;
    item.public_pack.reset();
  }
}

bool store_private_pet_list(App& app, std::uint64_t generation, std::vector<DesktopPetListItem>&& items) {
  auto auth = auth::auth_controller(app);
  // The gate is held from the check through the store, so a session change that takes the same
  // gate cannot slip in between.
  std::lock_guard gate(auth->session_gate());
  if (auth->generation() != generation) return false;
  if (auth->account_state_snapshot().status != auth::AccountState::Status::signed_in) return false;
  store_private_pet_list_cache(app, build_pet_list_cache(std::move(items)));
  return true;
}

// False means that the generation has moved on and nobody was signed out.
bool clear_session_if_current(App& app, std::uint64_t generation) {
  auto auth = auth::auth_controller(app);
  std::lock_guard gate(auth->session_gate());
  if (auth->generation() != generation) return false;
  auth::local_sign_out(app, *auth);
  return true;
}

SyncResult fetch_private_pet_list(App& app, const std::string& bearer, std::uint64_t generation) {
  const auto url = net::service_api_url("/api/desktop/private-pets");
  auto client = net::client_for(net::HttpPurpose::account_api, url);
  auto request = net::new_request(client, "GET", url);
  request.bearer(bearer);
  net::SendControl control;
  control.max_body = net::kPetListAnswerMaxBytes;
  auto answer = request.send(control);

  auto failed = [](PetListSyncError error) -> SyncResult {
    debug_line(kTag, "private_pet_list_sync private-pets fetch failed: " + error.text());
    return std::unexpected(error);
  };
  if (!answer) return failed(PetListSyncError::network());
  // A 401 counts against the session only if its generation is still current; a late one for an
  // earlier bearer must not sign out the account that came after it.
  if (answer->status == 401) {
    if (clear_session_if_current(app, generation)) {
      debug_line(kTag, "private_pet_list_sync private-pets HTTP 401 — clearing local session");
      return std::unexpected(PetListSyncError::http(401));
    }
    debug_line(kTag, "private_pet_list_sync ignored stale 401 after account change");
    return std::unexpected(PetListSyncError::account_changed());
  }
  if (!answer->ok()) return failed(PetListSyncError::http(static_cast<std::uint16_t>(answer->status)));
  // The answer, body and all, is freed once its records are read.
  auto document = [taken = std::move(*answer)]() -> std::expected<DesktopPetListApiResponse, std::string> {
    auto body = net::answer_body(taken);
    if (!body) return std::unexpected(std::move(body).error());
    return read_pet_list_response(*body);
  }();
  if (!document) {
    debug_line(kTag, "private_pet_list_sync private-pets decode failed: " + document.error());
    return failed(PetListSyncError::invalid_response());
  }

  // This check needs no gate because it only drops a stale answer early; the store below repeats
  // it under the gate and decides.
  if (auth::auth_controller(app)->generation() != generation) {
    debug_line(kTag, "private_pet_list_sync discarded stale response after account change");
    return std::unexpected(PetListSyncError::account_changed());
  }
  mark_private_items(document->pets);
  if (!store_private_pet_list(app, generation, std::move(document->pets))) {
    return std::unexpected(PetListSyncError::account_changed());
  }
  return {};
}

}  // namespace quillow::library
