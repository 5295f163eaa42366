#pragma once

#include <core/app.h>
#include <core/json.h>
#include <library/pet_library.h>
#include <library/pet_list_cache.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillow::library {

// The failure of one pet list source, and of the whole sync.
struct PetListSyncError {
  enum class Kind { account_changed, network, http, invalid_response };
  Kind kind = Kind::network;
  std::uint16_t status = 0;  // http

  static PetListSyncError account_changed() { return {Kind::account_changed}; }
  static PetListSyncError network() { return {Kind::network}; }
  static PetListSyncError http(std::uint16_t status) { return {Kind::http, status}; }
  static PetListSyncError invalid_response() { return {Kind::invalid_response}; }

  std::string text() const;  // "account changed", "network error", "HTTP 503", "invalid response"
  Json json() const;         // {"kind":...,"status"?:...}
  bool operator==(const PetListSyncError&) const = default;
};

using SyncResult = std::expected<void, PetListSyncError>;

// The public pack list of a tier on the download host.
inline constexpr std::string_view kPetListVersion = "2.1.18";
std::string public_pack_url(PackTier tier);

// Fetches one pack: on success its cache file is replaced and its
// in-memory cache holds the list.
SyncResult fetch_public_pack_list(App& app, PackTier tier);

// Fetches the account's private list under the generation it was read at.
SyncResult fetch_private_pet_list(App& app, const std::string& bearer, std::uint64_t generation);
void mark_private_items(std::vector<DesktopPetListItem>& items);
// Store or sign out only while the account is still that generation's.
bool store_private_pet_list(App& app, std::uint64_t generation, std::vector<DesktopPetListItem>&& items);
bool clear_session_if_current(App& app, std::uint64_t generation);

// A refresh in which neither pack came. When the account's own list came in
// the same run, `entries` is the list composed with it, so those pets can
// show at once while the failure still says the packs are old.
struct PetListRefreshFailure {
  PetListSyncError error;
  std::optional<std::vector<PetLibraryEntry>> entries;
};

// One refresh of every list, one at a time ("refresh gate").
std::expected<std::vector<PetLibraryEntry>, PetListRefreshFailure> refresh_pet_library_task(App& app);

}  // namespace quillow::library
